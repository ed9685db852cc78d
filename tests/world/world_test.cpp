// World chunk map and block access: coordinates, chunk creation, loads, border dirty marks, saving.
// Single-threaded, in memory (the chunk I/O hooks are test lambdas).
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "world/block_registry.h"
#include "world/world.h"

using world::Block;
using world::Chunk;
using world::World;

namespace {

class WorldTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        testing::internal::CaptureStdout();
        world::BlockRegistry::instance().reset();
        world::BlockRegistry::instance().loadFromString(world::BUILTIN_BLOCK_TABLE);
        testing::internal::GetCapturedStdout();
    }
    World w;
};

TEST_F(WorldTest, NegativeCoordinatesMapToTheRightChunk) {
    struct Case {
        int32_t x, cx, lx;
    };
    const Case cases[] = {{0, 0, 0}, {15, 0, 15}, {16, 1, 0}, {-1, -1, 15}, {-16, -1, 0}, {-17, -2, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(world::chunkCoord(c.x), c.cx);
        EXPECT_EQ(world::localCoord(c.x), c.lx);
        Block cell{5, 0x12, 3};
        w.setBlockRaw(c.x, 70, c.x, cell);
        Chunk* chunk = w.findChunk(c.cx, c.cx);
        ASSERT_NE(chunk, nullptr);
        EXPECT_EQ(chunk->getBlock(c.lx, 70, c.lx), cell);
        EXPECT_EQ(w.getBlock(c.x, 70, c.x), cell);
    }
}

TEST_F(WorldTest, ReadsNeverCreateChunksWritesDo) {
    EXPECT_EQ(w.getBlock(100, 70, 100), Block{});
    EXPECT_EQ(w.getBlock(0, -1, 0), Block{});
    EXPECT_TRUE(w.chunks().empty());

    w.setBlockRaw(5, 400, 5, Block{1, 0, 0}); // y outside: the chunk appears, the cell is dropped
    ASSERT_EQ(w.chunks().size(), 1u);
    EXPECT_EQ(w.getBlock(5, 400, 5), Block{});
    EXPECT_EQ(w.findChunk(0, 0)->topNonAirLayer(), -1);

    w.setBlockRaw(5, 383, 5, Block{1, 0, 0});
    EXPECT_EQ(w.getBlock(5, 383, 5).id, 1);
    EXPECT_EQ(w.getBlock(5, 384, 5), Block{});
    EXPECT_EQ(w.chunks().size(), 1u);
    EXPECT_EQ(w.getOrCreateChunk(0, 0).get(), w.findChunk(0, 0));
}

TEST_F(WorldTest, LoadedChunksAreMarkedAndKeepTheirCells) {
    int loads = 0;
    world::ChunkIo io;
    io.load = [&](int32_t cx, int32_t cz, Chunk& chunk) {
        ++loads;
        if (cx != 2 || cz != 3) return false;
        chunk.blocks.writableCell(world::chunkIndex(1, 2, 3)) = Block{world::FLUID_RUNNY, 0, 0};
        chunk.dirty = true;
        return true;
    };
    w.setChunkIo(io);
    auto loaded = w.getOrCreateChunk(2, 3);
    EXPECT_TRUE(loaded->loadedFromFile);
    EXPECT_FALSE(loaded->unsaved);
    EXPECT_TRUE(loaded->dirty);
    EXPECT_EQ(loaded->tickedCount(), 1);
    EXPECT_EQ(w.getBlock(33, 2, 51).id, world::FLUID_RUNNY);
    auto fresh = w.getOrCreateChunk(0, 0);
    EXPECT_FALSE(fresh->loadedFromFile);
    EXPECT_TRUE(fresh->unsaved);
    w.getOrCreateChunk(2, 3);
    EXPECT_EQ(loads, 2) << "a chunk is loaded once";
}

// A write marks dirty the chunks whose meshes read the cell: the holder, the neighbour across a
// border it lies on and, at a corner, the diagonal one; nothing else.
TEST_F(WorldTest, BorderWritesMarkTheNeighboursThatMeshThem) {
    for (int cx = -1; cx <= 1; ++cx)
        for (int cz = -1; cz <= 1; ++cz) w.getOrCreateChunk(cx, cz);
    struct Case {
        const char* name;
        int lx, lz;
        std::set<std::pair<int, int>> dirty;
    };
    const Case cases[] = {
        {"interior", 5, 7, {{0, 0}}},
        {"west edge", 0, 7, {{0, 0}, {-1, 0}}},
        {"east edge", 15, 7, {{0, 0}, {1, 0}}},
        {"north edge", 5, 0, {{0, 0}, {0, -1}}},
        {"south edge", 5, 15, {{0, 0}, {0, 1}}},
        {"corner", 0, 15, {{0, 0}, {-1, 0}, {0, 1}, {-1, 1}}},
        {"other corner", 15, 0, {{0, 0}, {1, 0}, {0, -1}, {1, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& [key, chunk] : w.chunks()) chunk->dirty = false;
        w.setBlockRaw(c.lx, 64, c.lz, Block{1, 0, 0});
        std::set<std::pair<int, int>> dirty;
        for (auto& [key, chunk] : w.chunks())
            if (chunk->dirty) dirty.insert({key.cx, key.cz});
        EXPECT_EQ(dirty, c.dirty);
    }
    // Missing neighbours are not created by the marks.
    World lone;
    lone.setBlockRaw(0, 64, 0, Block{1, 0, 0});
    EXPECT_EQ(lone.chunks().size(), 1u);
}

TEST_F(WorldTest, SetBlockLightSteps) {
    // An all-zero cell onto stone: no light anywhere.
    w.setBlockRaw(3, 40, 3, Block{1, 0, 0});
    w.setBlock(3, 40, 3, Block{});
    EXPECT_EQ(w.getBlock(3, 40, 3), Block{});
    // Glowstone in the dark spreads block light.
    w.setBlock(3, 50, 3, Block{89, 0, 0});
    EXPECT_EQ(w.getBlock(3, 50, 3).blockLight(), 15);
    EXPECT_EQ(w.getBlock(4, 50, 3).blockLight(), 14);
    EXPECT_EQ(w.getBlock(3, 50, 10).blockLight(), 8);
}

TEST_F(WorldTest, RecordedWritesAreTheChangedCellsInOrder) {
    auto same = [](const std::vector<world::CellWrite>& got, const std::vector<world::CellWrite>& want) {
        if (got.size() != want.size()) return false;
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i].x != want[i].x || got[i].y != want[i].y || got[i].z != want[i].z ||
                got[i].block.id != want[i].block.id || got[i].block.state != want[i].block.state)
                return false;
        return true;
    };
    w.setBlockRaw(0, 40, 0, Block{1, 0, 0});
    std::vector<world::CellWrite> log;
    w.recordWrites(&log);
    w.setBlock(-3, 50, 17, Block{89, 0, 0});  // a light source: light steps write no cells of their own
    w.setBlock(-3, 50, 17, Block{89, 0, 0});  // the same again: no change
    w.setBlockRaw(0, 40, 0, Block{1, 9, 0});  // only the light byte differs: no change
    w.setBlockRaw(0, 40, 0, Block{1, 0, 4});  // the state: a change
    w.setBlockRaw(5, 384, 5, Block{1, 0, 0}); // above the world: dropped, not recorded
    w.setBlock(-3, 50, 17, Block{});          // the source dug out again
    w.recordWrites(nullptr);
    w.setBlock(1, 40, 0, Block{1, 0, 0});
    EXPECT_TRUE(same(log, {{-3, 50, 17, Block{89, 0, 0}}, {0, 40, 0, Block{1, 0, 4}}, {-3, 50, 17, Block{}}}))
        << log.size() << " writes recorded";
}

TEST_F(WorldTest, SavingWritesEveryChunkOrTheChangedOnes) {
    std::set<std::pair<int, int>> saved;
    bool fail = false;
    world::ChunkIo io;
    io.save = [&](int32_t cx, int32_t cz, const Chunk&) {
        saved.insert({cx, cz});
        return !fail;
    };
    w.setChunkIo(io);
    for (int cx = 0; cx < 9; ++cx)
        for (int cz = 0; cz < 9; ++cz) w.getOrCreateChunk(cx, cz);
    EXPECT_TRUE(w.saveAllChunks());
    EXPECT_EQ(saved.size(), 81u);
    saved.clear();
    EXPECT_EQ(w.saveChangedChunks(), 0);
    EXPECT_TRUE(saved.empty());
    w.setBlockRaw(20, 5, 20, Block{1, 0, 0});
    EXPECT_EQ(w.saveChangedChunks(), 0);
    EXPECT_EQ(saved, (std::set<std::pair<int, int>>{{1, 1}}));
    fail = true;
    w.setBlockRaw(20, 5, 20, Block{2, 0, 0});
    EXPECT_EQ(w.saveChangedChunks(), 1);
    EXPECT_FALSE(w.saveAllChunks());
    EXPECT_TRUE(w.findChunk(1, 1)->unsaved) << "a failed write keeps the chunk pending";
}

} // namespace
