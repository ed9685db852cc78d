// Generated terrain through the real streamer: the world a player's view streams in (generation on the
// loaders, linking with seam light on the main thread) holds the same cells, light included, whether
// one loader or four made its chunks, and the start area stays the designed flat ground.
// Main thread plus the streamer's loaders and the mesh workers (also under ThreadSanitizer).
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/stream/headless_world.h"
#include "world/block_registry.h"
#include "world/terrain_generator.h"

namespace {

constexpr int VIEW_DISTANCE = 3;

using Cells = std::map<std::pair<int32_t, int32_t>, std::vector<world::Block>>;

// Streams the view around the start area in a world of seed 2 until everything in it is meshed, then
// lets the light settle (nothing more arrives) and returns every loaded chunk's cells.
Cells streamed(size_t loaders) {
    stream::HeadlessWorldOptions options;
    options.viewDistance = VIEW_DISTANCE;
    options.loaderThreads = loaders;
    options.meshWorkers = 2;
    options.generator = world::WorldGenerator::terrain(2);
    stream::HeadlessWorld run(options);
    const glm::vec3 feet{8.5f, 61.0f, 8.5f};
    auto done = [&] {
        if (run.streamer->counts().queued != 0 || run.streamer->counts().generating != 0) return false;
        for (int32_t dz = -VIEW_DISTANCE; dz <= VIEW_DISTANCE; ++dz)
            for (int32_t dx = -VIEW_DISTANCE; dx <= VIEW_DISTANCE; ++dx)
                if (!run.meshed({dx, dz})) return false;
        return true;
    };
    for (int frame = 0; frame < 100000 && !done(); ++frame) run.frame(feet);
    EXPECT_TRUE(done()) << "the view never finished streaming";
    Cells cells;
    for (const auto& [key, chunk] : run.world.chunks()) {
        std::vector<world::Block>& copy = cells[{key.cx, key.cz}];
        copy.resize(world::CHUNK_VOLUME);
        chunk->blocks.copyTo(copy.data());
    }
    return cells;
}

} // namespace

TEST(TerrainStreaming, SameWorldWithOneOrFourLoaders) {
    world::BlockRegistry::instance().loadFromString(world::BUILTIN_BLOCK_TABLE);
    const Cells one = streamed(1), four = streamed(4);
    ASSERT_EQ(one.size(), four.size());
    for (const auto& [key, cells] : one) {
        SCOPED_TRACE(testing::Message() << "chunk " << key.first << ", " << key.second);
        auto other = four.find(key);
        ASSERT_NE(other, four.end());
        EXPECT_TRUE(other->second == cells);
    }
    // The start area is the designed flat ground whatever the generator around it.
    world::World designed;
    designed.generateStartArea();
    for (int32_t cx = -3; cx <= 3; ++cx)
        for (int32_t cz = -3; cz <= 3; ++cz) {
            SCOPED_TRACE(testing::Message() << "start area chunk " << cx << ", " << cz);
            const world::Chunk& flat = *designed.findChunk(cx, cz);
            const std::vector<world::Block>& got = one.at({cx, cz});
            for (int i = 0; i < world::CHUNK_VOLUME; ++i)
                ASSERT_EQ(got[size_t(i)].id, flat.blocks[size_t(i)].id) << "cell " << i;
        }
}
