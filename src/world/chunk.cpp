// Chunk storage: construction and the bookkeeping recount.
// Main thread.
#include "world/chunk.h"

namespace world {

Chunk::Chunk(ChunkPosition pos) : position{pos.x, 0, pos.z}, blocks(new Block[CHUNK_VOLUME]()) {}

void Chunk::recount() {
    tickedCells = 0;
    topLayer = -1;
    for (int i = 0; i < CHUNK_VOLUME; ++i) {
        uint16_t id = blocks[i].id;
        if (id == 0) continue;
        tickedCells += int(isTickedId(id));
        topLayer = i >> 8;
    }
}

} // namespace world
