// Edit storm: the main thread (the test body) writes thousands of cells across chunk borders, with and
// without light updates, and ticks the world, while pool workers mesh the same chunks; it dispatches
// and drains every frame.
// Run under ThreadSanitizer: no report may appear, and every final mesh must equal its final cells.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/stream/mesh_pipeline.h"
#include "reference/mesher.h"
#include "world/block_registry.h"
#include "world/mesher.h"

using world::Block;
using world::ChunkKey;
using world::ChunkVertex;

namespace {

// A coordinate that lands on a chunk border (local 0 or 15) half of the time.
int32_t stormCoordinate(std::mt19937& rng, int32_t chunkRange) {
    int32_t chunk = int32_t(rng() % uint32_t(2 * chunkRange + 1)) - chunkRange;
    int32_t local = (rng() % 2) ? ((rng() % 2) ? 0 : 15) : int32_t(rng() % 16);
    return 16 * chunk + local;
}

TEST(MeshStorm, EditsWhileJobsRunLeaveEveryMeshEqualToItsCells) {
    world::BlockRegistry& registry = world::BlockRegistry::instance();
    registry.reset();
    registry.loadFromString(world::BUILTIN_BLOCK_TABLE);
    const uint16_t glowstone = uint16_t(registry.findId("glowstone"));
    const uint16_t stone = uint16_t(registry.findId("stone"));
    const uint16_t rawIds[] = {0, stone, uint16_t(registry.findId("glass")), 102, 17};

    world::World w;
    w.generateStartArea();
    std::mutex resultMutex;
    std::deque<stream::MeshResult> results;
    std::unordered_map<ChunkKey, world::VertexList, world::ChunkKeyHash> meshes;
    const stream::MeshUpload upload = [&](ChunkKey key, world::VertexList&& vertices, world::VertexList&&) {
        meshes[key] = std::move(vertices);
    };

    size_t jobs = 0;
    {
        utils::ThreadPool pool(4);
        std::mt19937 rng(20240611);
        const int frames = 150, writesPerFrame = 40;
        for (int frame = 0; frame < frames; ++frame) {
            for (int n = 0; n < writesPerFrame; ++n) {
                // Mostly inside the start area; sometimes beyond, which inserts new chunks.
                const int32_t range = (rng() % 10 == 0) ? 5 : 3;
                const int32_t x = stormCoordinate(rng, range), z = stormCoordinate(rng, range);
                const int32_t y = 56 + int32_t(rng() % 10);
                switch (rng() % 4) {
                case 0:
                    w.setBlock(x, y, z, Block{glowstone, 0, 0});
                    break;
                case 1:
                    w.setBlock(x, y, z, Block{});
                    break;
                case 2:
                    w.setBlock(x, y, z, Block{stone, 0, 0});
                    break;
                default:
                    w.setBlockRaw(x, y, z,
                                  Block{rawIds[rng() % std::size(rawIds)], uint8_t(rng()), uint8_t(rng())});
                    break;
                }
            }
            w.tick(); // fluids and relays write cells too
            jobs += stream::dispatchMeshJobs(w, pool, resultMutex, results);
            stream::drainMeshResults(w, resultMutex, results, upload);
        }

        // Settle: drain what is in flight and re-mesh what is dirty until nothing is left.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            stream::drainMeshResults(w, resultMutex, results, upload);
            bool busy = false;
            for (const auto& entry : w.chunks()) busy = busy || entry.second->dirty || entry.second->meshing;
            if (!busy) break;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "meshing did not settle";
            jobs += stream::dispatchMeshJobs(w, pool, resultMutex, results);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_GT(jobs, 2 * w.chunks().size()); // the storm really re-meshed chunks while jobs ran

    for (const auto& [key, chunk] : w.chunks()) {
        SCOPED_TRACE("chunk " + std::to_string(key.cx) + "," + std::to_string(key.cz));
        auto it = meshes.find(key);
        ASSERT_NE(it, meshes.end());
        std::vector<ChunkVertex> expected = reference::buildChunkMesh(*chunk, w);
        ASSERT_EQ(it->second.size(), expected.size());
        EXPECT_TRUE(expected.empty() || std::memcmp(it->second.data(), expected.data(),
                                                    expected.size() * sizeof(ChunkVertex)) == 0);
    }
}

} // namespace
