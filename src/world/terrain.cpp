// Start area: the flat 7 x 7 chunks around the origin and their initial sky light.
// Main thread, once at start-up.
#include "world/world.h"

namespace world {

void World::generateStartArea() {
    for (int32_t cx = -3; cx <= 3; ++cx) {
        for (int32_t cz = -3; cz <= 3; ++cz) {
            auto chunk = getOrCreateChunk(cx, cz);
            for (int x = 0; x < 16; ++x) {
                for (int z = 0; z < 16; ++z) {
                    chunk->setBlock(x, 60, z, Block{2, 0, 0});
                    for (int y = 55; y <= 59; ++y) chunk->setBlock(x, y, z, Block{3, 0, 0});
                    for (int y = 1; y <= 54; ++y) chunk->setBlock(x, y, z, Block{1, 0, 0});
                    chunk->setBlock(x, 0, z, Block{7, 0, 0});
                }
            }
            chunk->dirty = true;
        }
    }
    for (int32_t cx = -3; cx <= 3; ++cx)
        for (int32_t cz = -3; cz <= 3; ++cz) initChunkSkyLight(cx, cz);
}

} // namespace world
