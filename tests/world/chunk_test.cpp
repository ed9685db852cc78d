// Chunk storage: ranges, the cell layout and the flags and counts every write keeps.
// Single-threaded, in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "world/chunk.h"

using world::Block;
using world::Chunk;

// The two constructor arguments are chunk x and z; y stays 0. A chunk holding only air has no top
// layer, which topNonAirLayer() reports as -1, so 0 can still mean the bottom layer.
TEST(ChunkTest, NewChunkIsAirAndDirty) {
    Chunk chunk(3, -2);
    EXPECT_EQ(chunk.position.x, 3);
    EXPECT_EQ(chunk.position.y, 0);
    EXPECT_EQ(chunk.position.z, -2);
    EXPECT_TRUE(chunk.dirty);
    EXPECT_FALSE(chunk.meshing);
    EXPECT_FALSE(chunk.loadedFromFile);
    EXPECT_EQ(chunk.topNonAirLayer(), -1);
    for (int i = 0; i < world::CHUNK_VOLUME; ++i) ASSERT_EQ(chunk.blocks[i], Block{}) << i;
}

TEST(ChunkTest, OutOfRangeReadsAirAndDropsWrites) {
    Chunk chunk(0, 0);
    // A new chunk starts dirty, so both flags are cleared first; otherwise the checks in the loop
    // could not tell a dropped write from an accepted one.
    chunk.dirty = false;
    chunk.unsaved = false;
    // Each triple leaves the range on one axis by a single step, at its lower or upper end.
    const int outside[][3] = {{16, 0, 0}, {0, 384, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, 16}, {0, 0, -1}};
    for (const auto& p : outside) {
        SCOPED_TRACE(testing::Message() << p[0] << "," << p[1] << "," << p[2]);
        chunk.setBlock(p[0], p[1], p[2], Block{1, 0xFF, 7});
        EXPECT_EQ(chunk.getBlock(p[0], p[1], p[2]), Block{});
        EXPECT_FALSE(chunk.dirty);
        EXPECT_FALSE(chunk.unsaved);
    }
    // Scans every cell because an unchecked index can still land inside the array: (16, 0, 0)
    // would give 16, the cell of (0, 0, 1), and (0, 0, 16) would give 256, the cell of (0, 1, 0).
    for (int i = 0; i < world::CHUNK_VOLUME; ++i) ASSERT_EQ(chunk.blocks[i], Block{}) << i;
}

TEST(ChunkTest, LastCellAndWholeCellRoundTrip) {
    Chunk chunk(0, 0);
    chunk.dirty = false;
    // The highest valid coordinates give 15 + 16 * 15 + 256 * 383 = 98303, the last index of the
    // array.
    chunk.setBlock(15, 383, 15, Block{4, 0x21, 3});
    EXPECT_TRUE(chunk.dirty);
    EXPECT_EQ(chunk.blocks[world::CHUNK_VOLUME - 1], (Block{4, 0x21, 3}));
    EXPECT_EQ(chunk.topNonAirLayer(), 383);

    // On a little-endian machine these bytes are 66 00 00 01: the low 16 bits are the id (0x66 =
    // 102), then one byte of light (0) and one of state (1).
    uint32_t raw = 0x01000066;
    Block cell;
    std::memcpy(static_cast<void*>(&cell), &raw, sizeof cell);
    chunk.setBlock(0, 0, 0, cell);
    Block back = chunk.getBlock(0, 0, 0);
    EXPECT_EQ(back.id, 102);
    EXPECT_EQ(back.light, 0);
    EXPECT_EQ(back.state, 1);
    // The arguments are x, y, z, but z varies faster than y in memory: (3, 2, 1) gives 3 + 16 +
    // 512 = 531. This keeps the 256 cells of a layer contiguous.
    EXPECT_EQ(&chunk.blocks[world::chunkIndex(3, 2, 1)], &chunk.blocks[3 + 16 * 1 + 256 * 2]);
}

TEST(ChunkTest, BookkeepingFollowsWritesAndFills) {
    Chunk chunk(0, 0);
    chunk.setBlock(1, 10, 1, Block{world::FLUID_RUNNY, 0, 0});
    chunk.setBlock(2, 20, 2, Block{world::RELAY_OFF, 0, 0});
    EXPECT_EQ(chunk.tickedCount(), 2);
    // Replacing a ticked block must take it off the count, so a write has to look at the old cell
    // as well as the new one.
    chunk.setBlock(1, 10, 1, Block{1, 0, 0});
    EXPECT_EQ(chunk.tickedCount(), 1);

    chunk.dirty = chunk.unsaved = false;
    // Both end layers belong to the fill, so the relay at y = 20 goes and the checks below find
    // layers 14 and 26 untouched.
    chunk.fillLayers(15, 25, Block{3, 0, 0}); // overwrites the relay
    EXPECT_EQ(chunk.tickedCount(), 0);
    EXPECT_EQ(chunk.topNonAirLayer(), 25);
    EXPECT_TRUE(chunk.dirty);
    EXPECT_TRUE(chunk.unsaved);
    EXPECT_EQ(chunk.getBlock(0, 15, 0).id, 3);
    EXPECT_EQ(chunk.getBlock(15, 25, 15).id, 3);
    EXPECT_EQ(chunk.getBlock(0, 26, 0).id, 0);
    EXPECT_EQ(chunk.getBlock(0, 14, 0).id, 0);
    // Fills below the current top, so the ticked count grows by 1024 while the top layer stays 25.
    chunk.fillLayers(0, 3, Block{world::FLUID_VISCOUS, 0, 0});
    EXPECT_EQ(chunk.tickedCount(), 4 * 256);

    // recount() agrees with the counts kept by the writes
    int ticked = chunk.tickedCount();
    chunk.recount();
    EXPECT_EQ(chunk.tickedCount(), ticked);
    EXPECT_EQ(chunk.topNonAirLayer(), 25);
}

// Cell arrays of released chunks are used again: a new chunk still starts all zero, a copy holds
// exactly its source's cells and bookkeeping, whatever the array held before.
TEST(ChunkTest, ReusedCellArraysStartZeroOrAsTheirSource) {
    std::vector<std::unique_ptr<Chunk>> released;
    // All 80 chunks are alive together, so their arrays are distinct, and each section is filled
    // with a non-zero pattern before the release.
    for (int k = 0; k < 80; ++k) {
        released.push_back(std::make_unique<Chunk>(k, 0));
        for (int s = 0; s < world::CHUNK_SECTIONS; ++s)
            std::memset(static_cast<void*>(released.back()->blocks.writableSection(s)), 0x5A,
                        world::SECTION_BYTES);
    }
    released.clear();
    Chunk source(0, 0);
    source.fillLayers(0, 60, Block{1, 0, 0});
    // Air with light is not a zero cell, yet it does not count for the top layer, which stays 60.
    source.fillLayers(61, world::CHUNK_HEIGHT - 1, Block{0, 0xF0, 0});
    source.setBlock(3, 20, 4, Block{102, 0, 2});
    for (int k = 0; k < 80; ++k) {
        SCOPED_TRACE(k);
        Chunk fresh(k, 1);
        for (int i = 0; i < world::CHUNK_VOLUME; ++i)
            if (!(fresh.blocks[i] == Block{})) {
                ADD_FAILURE() << "cell " << i << " not zero";
                break;
            }
        // Odd rounds pass 61, the first layer above the solid fill, and even rounds the full
        // height; both must give the same cells, including the lit air above.
        Chunk copy(k, 2, source, k % 2 ? 61 : world::CHUNK_HEIGHT);
        EXPECT_TRUE(copy.blocks.sameCells(source.blocks));
        EXPECT_EQ(copy.tickedCount(), 1);
        EXPECT_EQ(copy.topNonAirLayer(), 60);
        EXPECT_EQ(copy.position.x, k);
        EXPECT_TRUE(copy.dirty && copy.unsaved && !copy.loadedFromFile);
        if (HasFailure()) return;
    }
}

// The layer summary (which layers hold one cell throughout) answers as a scan of the cells would
// after every kind of write, whether it was worked out before the write or not.
TEST(ChunkTest, LayerSummaryFollowsEveryKindOfWrite) {
    // A failed ASSERT leaves only this lambda, so the caller checks HasFailure() before going on.
    const auto expectExact = [](const Chunk& chunk) {
        for (int y = 0; y < world::CHUNK_HEIGHT; ++y) {
            const Block* layer = chunk.blocks.layer(y);
            bool same = true;
            for (int i = 1; i < world::CHUNK_LAYER; ++i) same = same && layer[i] == layer[0];
            Block cell;
            const bool uniform = chunk.blocks.uniformLayer(y, cell);
            // No write below puts a layer's cell back, so the answer is exact.
            ASSERT_EQ(uniform, same) << "layer " << y;
            if (uniform) {
                ASSERT_EQ(cell, layer[0]) << "layer " << y;
            }
        }
    };
    struct Write {
        const char* name;
        void (*apply)(Chunk&);
    };
    const Write writes[] = {
        {"setBlock, another cell",
         [](Chunk& c) {
             c.setBlock(5, 10, 7, Block{2, 0, 0});
         }},
        {"setBlock, light only",
         [](Chunk& c) {
             c.setBlock(15, 61, 15, Block{0, 0xE0, 0});
         }},
        {"setBlock, state only",
         [](Chunk& c) {
             c.setBlock(0, 0, 0, Block{1, 0, 9});
         }},
        {"fillLayers",
         [](Chunk& c) {
             c.fillLayers(8, 12, Block{3, 0x11, 0});
         }},
        {"cell through operator[]",
         [](Chunk& c) { c.blocks.writableCell(world::chunkIndex(2, 30, 3)).light = 0x05; }},
        {"cells through writableLayer()",
         [](Chunk& c) { c.blocks.writableLayer(100)[9 + 16 * 1].state = 1; }},
        {"copyCellsFrom",
         [](Chunk& c) {
             // Leaves layer 2 mixed and unlit air above layer 3, so the copy must replace what was
             // known about the old layers.
             Chunk other(0, 0);
             other.fillLayers(0, 3, Block{4, 0, 0});
             other.setBlock(1, 2, 3, Block{5, 0, 0});
             c.copyCellsFrom(other);
         }},
    };
    for (const Write& write : writes)
        for (const bool summarizedBefore : {false, true}) {
            SCOPED_TRACE(std::string(write.name) + (summarizedBefore ? ", summary known" : ""));
            Chunk chunk(0, 0);
            chunk.fillLayers(0, 60, Block{1, 0, 0});
            chunk.fillLayers(61, world::CHUNK_HEIGHT - 1, Block{0, 0xF0, 0});
            chunk.setBlock(4, 40, 4, Block{0, 0, 0}); // one mixed layer
            // Asking here gets the summary worked out before the write, which must then keep it
            // right; in the other round the first question comes after the write.
            if (summarizedBefore) expectExact(chunk);
            write.apply(chunk);
            expectExact(chunk);
            if (HasFailure()) return;
        }
    // Putting the layer's cell back in its only other cell leaves the layer reported mixed (the
    // summary does not rescan on writes), which costs a copy, never a wrong answer.
    Chunk chunk(0, 0);
    chunk.fillLayers(0, 0, Block{1, 0, 0});
    Block cell;
    // This question is needed before the writes: it makes the summary known, so the answers after
    // them show how it is kept up, not a fresh scan.
    EXPECT_TRUE(chunk.blocks.uniformLayer(0, cell));
    EXPECT_EQ(cell, (Block{1, 0, 0}));
    chunk.setBlock(3, 0, 3, Block{});
    EXPECT_FALSE(chunk.blocks.uniformLayer(0, cell));
    chunk.setBlock(3, 0, 3, Block{1, 0, 0});
    EXPECT_FALSE(chunk.blocks.uniformLayer(0, cell));
    // A fill of the whole layer makes it uniform again without looking at its old cells.
    chunk.fillLayers(0, 0, Block{1, 0, 0});
    EXPECT_TRUE(chunk.blocks.uniformLayer(0, cell));
}
