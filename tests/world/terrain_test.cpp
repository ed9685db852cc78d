// Start area: the layers, saved chunks keeping their cells, and the fast build against the reference.
// Single-threaded, in memory (chunk "files" are test lambdas).
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "reference/lighting.h"
#include "world/world.h"
#include "world_compare.h"

using world::Block;
using world::Chunk;
using world::World;

namespace {

class TerrainTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { worldtest::loadBuiltInTable(); }
};

TEST_F(TerrainTest, FreshStartAreaLayersLightAndChunks) {
    World fast, ref;
    fast.generateStartArea();
    reference::generateStartArea(ref);
    worldtest::expectSameWorld(fast, ref);

    EXPECT_EQ(fast.chunks().size(), 81u);
    for (const auto& [key, chunk] : fast.chunks()) {
        EXPECT_TRUE(std::abs(key.cx) <= 4 && std::abs(key.cz) <= 4);
        EXPECT_TRUE(chunk->dirty);
    }
    for (glm::ivec3 column : {glm::ivec3{0, 0, 0}, glm::ivec3{-48, 0, 63}, glm::ivec3{17, 0, -5}}) {
        SCOPED_TRACE(column.x);
        auto at = [&](int y) { return fast.getBlock(column.x, y, column.z); };
        EXPECT_EQ(at(60).id, 2);
        EXPECT_EQ(at(55).id, 3);
        EXPECT_EQ(at(54).id, 1);
        EXPECT_EQ(at(1).id, 1);
        EXPECT_EQ(at(0).id, 7);
        EXPECT_EQ(at(61), (Block{0, 0xF0, 0}));
        EXPECT_EQ(at(383).skyLight(), 15);
        EXPECT_EQ(at(60).light, 0);
        EXPECT_EQ(at(0).light, 0);
    }
    // The rim holds only air and light.
    EXPECT_EQ(fast.getBlock(-49, 100, 0), (Block{0, 0xE0, 0}));
    EXPECT_EQ(fast.getBlock(-49, 60, 0), (Block{0, 0xD0, 0}));
    EXPECT_EQ(fast.getBlock(64, 100, 64), (Block{0, 0xD0, 0})) << "corner chunk: two steps";
    EXPECT_EQ(fast.getBlock(-62, 100, 0).skyLight(), 1);
    EXPECT_EQ(fast.getBlock(-63, 100, 0).skyLight(), 0);
}

TEST_F(TerrainTest, SavedChunksKeepEveryCell) {
    // Chunk (1, 1) was saved with a hole dug below the surface and a block above it.
    auto io = world::ChunkIo{};
    io.load = [](int32_t cx, int32_t cz, Chunk& chunk) {
        if (cx != 1 || cz != 1) return false;
        chunk.fillLayers(0, 60, Block{1, 0, 0});
        chunk.blocks.writableCell(world::chunkIndex(3, 58, 4)) = Block{};
        chunk.blocks.writableCell(world::chunkIndex(3, 59, 4)) = Block{};
        chunk.blocks.writableCell(world::chunkIndex(3, 60, 4)) = Block{};
        chunk.blocks.writableCell(world::chunkIndex(5, 80, 5)) = Block{4, 0, 0};
        return true;
    };
    World fast, ref;
    fast.setChunkIo(io);
    ref.setChunkIo(io);
    fast.generateStartArea();
    reference::generateStartArea(ref);
    worldtest::expectSameWorld(fast, ref);
    EXPECT_EQ(fast.getBlock(19, 58, 20), (Block{0, 0xF0, 0})) << "the dug hole is back, open to the sky";
    EXPECT_EQ(fast.getBlock(21, 80, 21).id, 4);
    EXPECT_EQ(fast.getBlock(21, 79, 21).skyLight(), 14);
    EXPECT_EQ(fast.getBlock(20, 60, 20).id, 1) << "no grass written into a saved chunk";
    EXPECT_EQ(fast.getBlock(0, 60, 0).id, 2);
    EXPECT_EQ(fast.chunks().size(), 81u);
}

// A restart loads all 81 saved chunks of the area and its rim and keeps every saved cell, also where
// the saved rim no longer matches the light spreading out of the area.
TEST_F(TerrainTest, RestartLoadsEverySavedChunkAndKeepsItsCells) {
    struct Case {
        const char* name;
        void (*edit)(worldtest::MemoryFiles&);
    };
    const Case cases[] = {
        {"saved as generated", nullptr},
        {"stone over levels 61-383 of a rim chunk",
         [](worldtest::MemoryFiles& f) {
             f.fill(4, 0, 61, 383, Block{1, 0, 0});
         }},
        {"stone over the whole corner rim chunk",
         [](worldtest::MemoryFiles& f) {
             f.fill(4, 4, 0, 383, Block{1, 0, 0});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        worldtest::MemoryFiles files;
        {
            World first;
            first.setChunkIo(files.io());
            first.generateStartArea();
            ASSERT_TRUE(first.saveAllChunks());
        }
        ASSERT_EQ(files.files->size(), 81u);
        if (c.edit) c.edit(files);
        const auto saved = *files.files;
        World fast, ref;
        fast.setChunkIo(files.io());
        ref.setChunkIo(files.io());
        fast.generateStartArea();
        reference::generateStartArea(ref);
        worldtest::expectSameWorld(fast, ref);
        EXPECT_EQ(fast.chunks().size(), 81u);
        for (const auto& [key, cells] : saved) worldtest::expectCellsAsIn(fast, key.first, key.second, cells);
        if (HasFailure()) return;
    }
}

// Flat chunks generated one by one, beside missing, flat, saved and random loaded chunks, against
// the layer writes and the straightforward sky fill.
TEST_F(TerrainTest, FlatChunksMatchTheReferenceBesideAnyNeighbours) {
    struct Case {
        const char* name;
        uint32_t seed;
        bool (*hasFile)(int, int);
        bool randomNeighbours; // chunks around (0, 0) filled in memory first
        std::vector<std::pair<int, int>> order;
    };
    const Case cases[] = {
        {"alone", 1, [](int, int) { return false; }, false, {{0, 0}}},
        {"a 3 x 3 block, one by one",
         2,
         [](int, int) { return false; },
         false,
         {{0, 0}, {2, 0}, {1, 0}, {1, 1}, {0, 2}, {-1, -1}, {0, 1}, {5, 5}}},
        {"beside saved chunks on every side",
         3,
         [](int cx, int cz) { return cx != 0 || cz != 0; },
         false,
         {{0, 0}}},
        {"a saved chunk itself",
         4,
         [](int cx, int cz) { return cx == 1 && cz == 0; },
         false,
         {{0, 0}, {1, 0}}},
        {"beside random loaded chunks", 5, [](int, int) { return false; }, true, {{0, 0}, {2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto io = worldtest::randomFiles(c.seed, c.hasFile);
        World fast, ref;
        for (World* w : {&fast, &ref}) {
            w->setChunkIo(io);
            if (!c.randomNeighbours) continue;
            for (int cx = -1; cx <= 3; ++cx)
                for (int cz = -1; cz <= 3; ++cz)
                    if ((cx + cz) % 2 != 0)
                        worldtest::randomChunk(*w->getOrCreateChunk(cx, cz), c.seed + uint32_t(cx * 5 + cz));
        }
        for (auto [cx, cz] : c.order) {
            SCOPED_TRACE(testing::Message() << "chunk " << cx << "," << cz);
            Chunk& made = fast.createFlatChunk(cx, cz);
            reference::createFlatChunk(ref, cx, cz);
            EXPECT_EQ(&made, fast.findChunk(cx, cz));
            worldtest::expectSameWorld(fast, ref);
            if (HasFailure()) return;
        }
        if (!c.hasFile(0, 0)) {
            EXPECT_EQ(fast.getBlock(3, 60, 3).id, 2);
            EXPECT_EQ(fast.getBlock(3, 61, 3).skyLight(), 15);
        }
    }
}

// Worlds where the start area cannot be lit from its column fills alone: caves in saved area
// chunks, saved rim chunks (loaded while light spreads into them), rim chunks that already exist;
// and chunks of the area that exist before the start area is built, with and without that.
TEST_F(TerrainTest, MatchesReferenceOnSavedAndPreparedWorlds) {
    using Prepare = void (*)(World&);
    struct Case {
        const char* name;
        uint32_t seed;
        bool (*hasFile)(int, int);
        Prepare prepare;
    };
    const Case cases[] = {
        {"caves in saved area chunks", 3,
         [](int cx, int cz) { return std::abs(cx) <= 3 && std::abs(cz) <= 3 && (cx + cz) % 2 == 0; },
         nullptr},
        {"saved rim chunks", 5, [](int cx, int cz) { return std::abs(cx) == 4 && cz % 2 == 0; }, nullptr},
        {"a rim chunk exists already", 7, [](int, int) { return false; },
         [](World& w) {
             w.setBlockRaw(-49, 70, 5, Block{1, 0, 0});
         }},
        {"an area chunk holds stale light in the open", 9, [](int, int) { return false; },
         [](World& w) {
             w.setBlockRaw(5, 70, 5, Block{0, 0x3C, 0});
             w.setBlockRaw(-20, 20, 30, Block{0, 0x5A, 0});
         }},
        {"an area chunk holds a floating block", 11, [](int, int) { return false; },
         [](World& w) {
             w.setBlockRaw(40, 75, -7, Block{1, 0, 0});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto io = worldtest::randomFiles(c.seed, c.hasFile);
        World fast, ref;
        fast.setChunkIo(io);
        ref.setChunkIo(io);
        if (c.prepare) {
            c.prepare(fast);
            c.prepare(ref);
        }
        fast.generateStartArea();
        reference::generateStartArea(ref);
        worldtest::expectSameWorld(fast, ref);
        if (HasFailure()) return;
    }
}

} // namespace
