// Chunk sections: the cells read exactly as the designed flat array after any sequence of writes
// (cells, fills, light, copies), and a section holds cells of its own only while it is mixed (or
// until the next compaction). Single-threaded, in memory.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "reference/flat_chunk.h"
#include "world/chunk.h"
#include "world/chunk_stream.h"
#include "world/world.h"

using world::Block;
using world::Chunk;

namespace {

// A few cells only, so that sections often come back to one value (and the process-wide table of
// one-value sections stays small).
const Block CELLS[] = {Block{},          Block{0, 0xF0, 0},  Block{1, 0, 0},    Block{3, 0, 0},
                       Block{102, 0, 2}, Block{93, 0x05, 1}, Block{2, 0x30, 9}, Block{0, 0x7A, 0}};

// Every cell, every section's kind against what the reference holds (a one-value section must be
// one value; after a compaction every one-value section must be stored as that value alone), and
// the other ways of reading the cells.
void expectSame(const Chunk& chunk, const reference::FlatChunk& flat, bool compacted) {
    for (int i = 0; i < world::CHUNK_VOLUME; ++i)
        ASSERT_EQ(chunk.blocks[size_t(i)], flat.blocks[size_t(i)]) << "cell " << i;
    for (int s = 0; s < world::CHUNK_SECTIONS; ++s) {
        if (chunk.blocks.uniformSection(s)) {
            ASSERT_TRUE(flat.oneValue(s)) << "section " << s << " stored as one value but mixed";
        } else if (compacted) {
            ASSERT_FALSE(flat.oneValue(s)) << "section " << s << " holds one value but kept its cells";
        }
    }
    for (int y = 0; y < world::CHUNK_HEIGHT; y += 37) {
        const Block* layer = chunk.blocks.layer(y);
        for (int i = 0; i < world::CHUNK_LAYER; ++i)
            ASSERT_EQ(layer[i], flat.blocks[size_t(world::CHUNK_LAYER * y + i)]) << "layer " << y;
    }
    ASSERT_TRUE(chunk.blocks.toVector() == flat.blocks);
    // The bookkeeping a recount gives equals what the writes kept (the ticked count exactly).
    int ticked = 0;
    for (const Block& b : flat.blocks) ticked += int(world::isTickedId(b.id));
    ASSERT_EQ(chunk.tickedCount(), ticked);
}

} // namespace

// Random writes of every kind, mostly into a few sections so that they go from one value to mixed
// and back, compared with the flat array after every step (the written cell) and in whole often.
TEST(ChunkSectionsTest, RandomWritesReadAsTheFlatArray) {
    for (const uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
        Chunk chunk(0, 0);
        reference::FlatChunk flat;
        const int hot[] = {0, 3, 4, 23};
        auto anyY = [&] {
            const int s = pick(3) != 0 ? hot[pick(4)] : pick(world::CHUNK_SECTIONS);
            return world::SECTION_LAYERS * s + pick(world::SECTION_LAYERS);
        };
        bool compacted = true;
        for (int step = 0; step < 3000; ++step) {
            const int op = pick(100);
            const int x = pick(16), z = pick(16), y = anyY();
            const Block cell = CELLS[pick(8)];
            std::string what;
            if (op < 40) {
                what = "setBlock";
                chunk.setBlock(x, y, z, cell);
                flat.setBlock(x, y, z, cell);
            } else if (op < 50) {
                what = "setBlock of the section's first cell"; // back towards one value
                const Block first = flat.blocks[size_t(world::SECTION_CELLS * (y / world::SECTION_LAYERS))];
                chunk.setBlock(x, y, z, first);
                flat.setBlock(x, y, z, first);
            } else if (op < 58) {
                what = "fillLayers";
                const int y1 = std::min(y + pick(40), world::CHUNK_HEIGHT - 1);
                chunk.fillLayers(y, y1, cell);
                flat.fillLayers(y, y1, cell);
            } else if (op < 62) {
                what = "fillLayers of whole sections";
                const int s0 = y / world::SECTION_LAYERS,
                          s1 = std::min(s0 + pick(3), world::CHUNK_SECTIONS - 1);
                chunk.fillLayers(world::SECTION_LAYERS * s0, world::SECTION_LAYERS * s1 + 15, cell);
                flat.fillLayers(world::SECTION_LAYERS * s0, world::SECTION_LAYERS * s1 + 15, cell);
            } else if (op < 72) {
                what = "light through writableCell";
                const size_t i = size_t(world::chunkIndex(x, y, z));
                chunk.blocks.writableCell(i).light = cell.light;
                flat.blocks[i].light = cell.light;
            } else if (op < 76) {
                what = "light of a whole layer through writableLayer";
                Block* layer = chunk.blocks.writableLayer(y);
                for (int i = 0; i < world::CHUNK_LAYER; ++i) {
                    layer[i].light = cell.light;
                    flat.blocks[size_t(world::CHUNK_LAYER * y + i)].light = cell.light;
                }
            } else if (op < 86) {
                what = "compact";
                chunk.blocks.compact();
                compacted = true;
                ASSERT_NO_FATAL_FAILURE(expectSame(chunk, flat, true));
                continue;
            } else if (op < 90) {
                what = "copy at another position";
                const int uniformFrom = pick(2) ? world::CHUNK_HEIGHT : y;
                // Only a copy whose layers from uniformFrom up hold one value may be asked for so.
                bool oneAbove = true;
                for (size_t i = size_t(world::CHUNK_LAYER * uniformFrom); i < flat.blocks.size() && oneAbove;
                     ++i)
                    oneAbove = flat.blocks[i] == flat.blocks[size_t(world::CHUNK_LAYER * uniformFrom)];
                Chunk copy(5, 6, chunk, oneAbove ? uniformFrom : world::CHUNK_HEIGHT);
                ASSERT_NO_FATAL_FAILURE(expectSame(copy, flat, false));
                continue;
            } else if (op < 94) {
                what = "copyFrom a flat array";
                chunk.blocks.copyFrom(flat.blocks.data());
                ASSERT_NO_FATAL_FAILURE(expectSame(chunk, flat, compacted));
                continue;
            } else {
                what = "copyCellsFrom";
                Chunk other(1, 1);
                other.copyCellsFrom(chunk);
                chunk.copyCellsFrom(other);
            }
            compacted = false;
            SCOPED_TRACE(testing::Message() << "step " << step << ": " << what);
            ASSERT_EQ(chunk.getBlock(x, y, z), flat.getBlock(x, y, z));
            if (step % 50 == 0) {
                ASSERT_NO_FATAL_FAILURE(expectSame(chunk, flat, false));
            }
        }
        chunk.blocks.compact();
        ASSERT_NO_FATAL_FAILURE(expectSame(chunk, flat, true));
    }
}

// The transitions one by one: one value, mixed, one value again; writes that change nothing give a
// section no cells of its own, and a whole-section fill gives them back at once.
TEST(ChunkSectionsTest, SectionsGoFromOneValueToMixedAndBack) {
    Chunk chunk(0, 0);
    EXPECT_EQ(chunk.blocks.ownedSections(), 0) << "a new chunk is 24 values";
    chunk.setBlock(4, 100, 4, Block{}); // air over air
    EXPECT_EQ(chunk.blocks.ownedSections(), 0) << "writing what a cell holds is no write";

    chunk.setBlock(4, 100, 4, Block{1, 0, 0});
    EXPECT_FALSE(chunk.blocks.uniformSection(100 / 16));
    EXPECT_EQ(chunk.blocks.ownedSections(), 1);
    EXPECT_EQ(chunk.blocks.compact(), 0) << "still mixed";
    chunk.setBlock(4, 100, 4, Block{});
    EXPECT_EQ(chunk.blocks.compact(), 1);
    EXPECT_TRUE(chunk.blocks.uniformSection(100 / 16));
    EXPECT_EQ(chunk.blocks.section(100 / 16)[0], Block{});

    // Cell by cell to stone: one value again, that of stone.
    for (int y = 32; y < 48; ++y)
        for (int z = 0; z < 16; ++z)
            for (int x = 0; x < 16; ++x) chunk.setBlock(x, y, z, Block{1, 0, 0});
    EXPECT_EQ(chunk.blocks.compact(), 1);
    EXPECT_TRUE(chunk.blocks.uniformSection(2));
    EXPECT_EQ(chunk.blocks.section(2)[0], (Block{1, 0, 0}));

    // Light over a whole section, a layer at a time.
    for (int y = 48; y < 64; ++y) {
        Block* layer = chunk.blocks.writableLayer(y);
        for (int i = 0; i < world::CHUNK_LAYER; ++i) layer[i].light = 0xF0;
    }
    EXPECT_EQ(chunk.blocks.ownedSections(), 1);
    EXPECT_EQ(chunk.blocks.compact(), 1);
    EXPECT_EQ(chunk.blocks.section(3)[0], (Block{0, 0xF0, 0}));

    chunk.setBlock(0, 200, 0, Block{3, 0, 0});
    chunk.fillLayers(192, 207, Block{0, 0x11, 0});
    EXPECT_EQ(chunk.blocks.ownedSections(), 0) << "a whole-section fill is one value at once";
    EXPECT_EQ(chunk.getBlock(0, 200, 0), (Block{0, 0x11, 0}));
    EXPECT_EQ(chunk.topNonAirLayer(), 200) << "an upper bound, as before";
}

// The world gives back the cells of sections its writers left one value again: an edit with its
// light, then its undoing, and the next tick compacts; a chunk taken out of the map while it waits to
// be compacted leaves nothing behind.
TEST(ChunkSectionsTest, WorldCompactsWhatItsWritersTouched) {
    world::World w;
    for (int32_t cz = -1; cz <= 1; ++cz)
        for (int32_t cx = -1; cx <= 1; ++cx) {
            auto chunk = std::make_shared<Chunk>(cx, cz);
            world::generateFlatChunk(*chunk);
            world::linkChunk(w, chunk);
        }
    const Chunk& middle = *w.findChunk(0, 0);
    const std::vector<Block> before = middle.blocks.toVector();
    const int ownedBefore = middle.blocks.ownedSections();
    EXPECT_LE(ownedBefore, 2) << "flat ground: two mixed sections (bedrock, the surface)";

    w.setBlock(8, 200, 8, Block{89, 0, 0}); // a glowstone high in the air: light all around
    EXPECT_GT(middle.blocks.ownedSections(), ownedBefore);
    w.setBlock(8, 200, 8, Block{});
    w.tick();
    EXPECT_EQ(middle.blocks.ownedSections(), ownedBefore);
    EXPECT_TRUE(middle.blocks.toVector() == before);

    w.setBlock(20, 150, 4, Block{1, 0, 0}); // in chunk (1, 0)
    w.removeChunk(1, 0).reset();
    w.tick(); // must not reach the chunk that is gone
    EXPECT_EQ(w.findChunk(1, 0), nullptr);
}
