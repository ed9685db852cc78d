// Lighting: the flood-fill rules, sky light following edits, and the fast fills against the
// straightforward reference on random worlds. Single-threaded, in memory.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include <glm/common.hpp>

#include "reference/lighting.h"
#include "world/world.h"
#include "world_compare.h"

using world::Block;
using world::World;

namespace {

const Block STONE{1, 0, 0}, GLOWSTONE{89, 0, 0}, GLASS{20, 0, 0};

class LightingTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { worldtest::loadBuiltInTable(); }

    // A single chunk at (0, 0) with flat ground up to level 60 and its sky light.
    static void flatChunk(World& w) {
        auto chunk = w.getOrCreateChunk(0, 0);
        chunk->fillLayers(0, 60, STONE);
        w.initChunkSkyLight(0, 0);
    }
};

TEST_F(LightingTest, SkyFillOfAFlatChunk) {
    World w;
    flatChunk(w);
    for (int y : {61, 62, 200, 383}) EXPECT_EQ(w.getBlock(7, y, 9).skyLight(), 15) << y;
    for (int y : {0, 30, 60}) EXPECT_EQ(w.getBlock(7, y, 9).skyLight(), 0) << y;
    // Spread out of the chunk into the missing neighbours, which are created and lit.
    EXPECT_EQ(w.chunks().size(), 9u) << "the four sides and, around them, the four corners";
    EXPECT_EQ(w.getBlock(-1, 100, 5).skyLight(), 14);
    EXPECT_EQ(w.getBlock(-2, 100, 5).skyLight(), 13);
    EXPECT_EQ(w.getBlock(-1, 60, 5).skyLight(), 13) << "the neighbour has no ground: light goes down too";
    EXPECT_EQ(w.getBlock(-14, 100, 5).skyLight(), 1);
    EXPECT_EQ(w.getBlock(-15, 100, 5).skyLight(), 0);
}

TEST_F(LightingTest, SideLightLosesOneLevelPerStepDown) {
    World w;
    auto chunk = w.getOrCreateChunk(0, 0);
    chunk->fillLayers(0, 383, STONE);
    for (int y = 50; y <= 100; ++y) w.setBlockRaw(5, y, 5, Block{}); // a shaft, closed at the top
    w.setBlockRaw(6, 100, 5, Block{0, 0xE0, 0});                     // sky 14 beside its top
    world::PositionQueue queue{{6, 100, 5}};
    w.propagateSkyLight(queue);
    EXPECT_TRUE(queue.empty());
    for (int k = 0; k < 13; ++k) EXPECT_EQ(w.getBlock(5, 100 - k, 5).skyLight(), 13 - k) << k;
    EXPECT_EQ(w.getBlock(5, 87, 5).skyLight(), 0);
}

TEST_F(LightingTest, LevelOneSpreadsNothing) {
    World w;
    w.setBlockRaw(0, 70, 0, Block{0, 0x11, 0});
    world::PositionQueue sky{{0, 70, 0}}, block{{0, 70, 0}};
    w.propagateSkyLight(sky);
    w.propagateBlockLight(block);
    EXPECT_EQ(w.getBlock(1, 70, 0).light, 0);
    EXPECT_EQ(w.getBlock(0, 69, 0).light, 0);
}

TEST_F(LightingTest, BlockLightFallsOffWithPathLength) {
    World w;
    w.getOrCreateChunk(0, 0);
    w.setBlockRaw(8, 100, 9, Block{1, 0x33, 0}); // an opaque cell on the way keeps its light byte
    w.addBlockLight({8, 100, 8}, 15);
    EXPECT_EQ(w.getBlock(8, 100, 8).blockLight(), 15);
    for (int k = 1; k <= 14; ++k) EXPECT_EQ(w.getBlock(8 + k, 100, 8).blockLight(), 15 - k) << k;
    EXPECT_EQ(w.getBlock(8 + 15, 100, 8).blockLight(), 0);
    EXPECT_EQ(w.getBlock(8, 100, 9).light, 0x33);
    EXPECT_EQ(w.getBlock(8, 100, 10).blockLight(), 11) << "around the opaque cell: 4 steps";
}

TEST_F(LightingTest, RemovalWithoutLightRespreadsFromTheNeighbours) {
    World w;
    w.getOrCreateChunk(0, 0);
    w.addBlockLight({4, 100, 4}, 15);
    w.setBlockRaw(6, 100, 4, Block{0, 0, 0}); // a dark hole two steps away
    w.removeBlockLight({6, 100, 4});          // clears nothing, refills the hole from around it
    EXPECT_EQ(w.getBlock(6, 100, 4).blockLight(), 13);
    EXPECT_EQ(w.getBlock(4, 100, 4).blockLight(), 15);

    w.removeBlockLight({4, 100, 4}); // a source: its light goes away
    EXPECT_EQ(w.getBlock(4, 100, 4).blockLight(), 0);
    EXPECT_EQ(w.getBlock(10, 100, 4).blockLight(), 0);
}

// Sky light follows World::setBlock.
TEST_F(LightingTest, DiggingIntoGroundLetsTheSkyIn) {
    World w;
    flatChunk(w);
    w.setBlock(8, 60, 8, Block{});
    w.setBlock(8, 59, 8, Block{});
    w.setBlock(9, 59, 8, Block{}); // a side pocket
    EXPECT_EQ(w.getBlock(8, 60, 8).skyLight(), 15);
    EXPECT_EQ(w.getBlock(8, 59, 8).skyLight(), 15);
    EXPECT_EQ(w.getBlock(9, 59, 8).skyLight(), 14);
    EXPECT_EQ(w.getBlock(8, 58, 8).skyLight(), 0) << "still stone";
}

// Block light follows World::setBlock into the cells it opens, as far as a fresh spread would reach.
TEST_F(LightingTest, BlockLightFlowsIntoOpenedCells) {
    struct Case {
        const char* name;
        std::vector<std::pair<glm::ivec3, Block>> edits; // after the glowstone at (8, 40, 8) in the ground
        glm::ivec3 probe;
        int expected;
    };
    const Case cases[] = {
        {"a hole dug beside the glowstone", {{{9, 40, 8}, Block{}}}, {9, 40, 8}, 14},
        {"a tunnel dug on from the hole", {{{9, 40, 8}, Block{}}, {{10, 40, 8}, Block{}}}, {10, 40, 8}, 13},
        {"a hole dug across a chunk border",
         {{{9, 40, 8}, Block{}},
          {{9, 40, 9}, Block{}},
          {{9, 40, 10}, Block{}},
          {{9, 40, 11}, Block{}},
          {{9, 40, 12}, Block{}},
          {{9, 40, 13}, Block{}},
          {{9, 40, 14}, Block{}},
          {{9, 40, 15}, Block{}},
          {{9, 40, 16}, Block{}}},
         {9, 40, 16},
         6},
        {"glass set into light 14", {{{9, 40, 8}, Block{}}, {{9, 40, 8}, GLASS}}, {9, 40, 8}, 14},
        {"glass set where the brightest neighbour holds 14",
         {{{9, 40, 8}, Block{}}, {{10, 40, 8}, Block{}}, {{10, 40, 8}, GLASS}},
         {10, 40, 8},
         13},
        {"glass set into stone beside the glowstone", {{{8, 41, 8}, GLASS}}, {8, 41, 8}, 14},
        {"a hole dug on the +Z side", {{{8, 40, 9}, Block{}}}, {8, 40, 9}, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World fast, ref;
        for (World* w : {&fast, &ref}) {
            for (int cz = 0; cz <= 1; ++cz) w->getOrCreateChunk(0, cz)->fillLayers(0, 60, STONE);
            w->initChunkSkyLight(0, 0);
        }
        fast.setBlock(8, 40, 8, GLOWSTONE);
        reference::setBlock(ref, 8, 40, 8, GLOWSTONE);
        for (const auto& [p, b] : c.edits) {
            fast.setBlock(p, b);
            reference::setBlock(ref, p.x, p.y, p.z, b);
        }
        EXPECT_EQ(fast.getBlock(c.probe).blockLight(), c.expected);
        EXPECT_EQ(fast.getBlock(c.probe).skyLight(), 0) << "sealed in the ground";
        worldtest::expectSameWorld(fast, ref);
        if (HasFailure()) return;
    }
}

TEST_F(LightingTest, CoveringAColumnShadesItAndUncoveringRestoresIt) {
    World w;
    flatChunk(w);
    World before;
    flatChunk(before);
    w.setBlock(8, 70, 8, STONE);
    EXPECT_EQ(w.getBlock(8, 70, 8).skyLight(), 0);
    EXPECT_EQ(w.getBlock(8, 71, 8).skyLight(), 15);
    for (int y = 61; y < 70; ++y) EXPECT_EQ(w.getBlock(8, y, 8).skyLight(), 14) << y;
    w.setBlock(8, 70, 8, Block{});
    ASSERT_EQ(w.chunks().size(), before.chunks().size());
    for (const auto& [key, chunk] : before.chunks()) {
        SCOPED_TRACE(testing::Message() << key.cx << "," << key.cz);
        EXPECT_TRUE(w.findChunk(key.cx, key.cz)->blocks.sameCells(chunk->blocks))
            << "uncovered, the light is back as it was";
    }
}

TEST_F(LightingTest, TransparentBlocksPassSkyLight) {
    World w;
    flatChunk(w);
    w.setBlock(8, 70, 8, GLASS);
    EXPECT_EQ(w.getBlock(8, 70, 8).skyLight(), 15);
    EXPECT_EQ(w.getBlock(8, 61, 8).skyLight(), 15);
}

TEST_F(LightingTest, SealedCaveStaysDark) {
    World w;
    flatChunk(w);
    for (int y = 30; y <= 32; ++y) w.setBlock(8, y, 8, Block{});
    w.setBlock(9, 31, 8, Block{});
    for (int y = 30; y <= 32; ++y) EXPECT_EQ(w.getBlock(8, y, 8).light, 0) << y;
    EXPECT_EQ(w.getBlock(9, 31, 8).light, 0);
    // Opening its roof to the surface lights it.
    for (int y = 33; y <= 60; ++y) w.setBlock(8, y, 8, Block{});
    EXPECT_EQ(w.getBlock(8, 30, 8).skyLight(), 15);
    EXPECT_EQ(w.getBlock(9, 31, 8).skyLight(), 14);
}

// --- Removing light with World::setBlock ---

/// Every cell of every chunk, by chunk coordinates.
using WorldCells = std::map<std::pair<int, int>, std::vector<Block>>;

WorldCells cellsOf(const World& w) {
    WorldCells cells;
    for (const auto& [key, chunk] : w.chunks()) cells[{key.cx, key.cz}] = chunk->blocks.toVector();
    return cells;
}

void expectSameCells(const WorldCells& now, const WorldCells& before) {
    ASSERT_EQ(now.size(), before.size()) << "chunk count";
    for (const auto& [key, cells] : before) {
        SCOPED_TRACE(testing::Message() << "chunk " << key.first << "," << key.second);
        auto it = now.find(key);
        ASSERT_NE(it, now.end());
        for (int i = 0; i < world::CHUNK_VOLUME; ++i) {
            if (it->second[i] == cells[i]) continue;
            ADD_FAILURE() << "first differing cell: local (" << (i & 15) << "," << (i >> 8) << ","
                          << ((i >> 4) & 15) << ") id " << it->second[i].id << " light "
                          << int(it->second[i].light) << ", before id " << cells[i].id << " light "
                          << int(cells[i].light);
            break;
        }
    }
}

// A glowstone placed into the open air of the start area and removed again leaves every cell as it
// was, light included, in every chunk; a second source nearby keeps its light.
TEST_F(LightingTest, GlowstoneAddedAndRemovedRestoresEveryCell) {
    struct Case {
        const char* name;
        glm::ivec3 at;
        bool otherSource;
        glm::ivec3 other;
    };
    const Case cases[] = {
        {"open air", {8, 64, 8}, false, {}},
        {"on a chunk border", {15, 62, 7}, false, {}},
        {"at a chunk corner", {-16, 61, -1}, false, {}},
        {"at the edge of the area", {-48, 70, 40}, false, {}},
        {"next to another source", {20, 63, 20}, true, {23, 63, 21}},
        {"beside a source across a border", {31, 61, 5}, true, {32, 61, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.generateStartArea();
        if (c.otherSource) w.setBlock(c.other, GLOWSTONE);
        const WorldCells before = cellsOf(w);
        w.setBlock(c.at, GLOWSTONE);
        ASSERT_EQ(w.getBlock(c.at + glm::ivec3{0, 1, 0}).blockLight(), 14) << "the glowstone lights the air";
        w.setBlock(c.at, Block{});
        // Open to the sky; block light only from the other source, 15 minus the steps through the air.
        glm::ivec3 d = glm::abs(c.at - c.other);
        int fromOther = c.otherSource ? 15 - (d.x + d.y + d.z) : 0;
        EXPECT_EQ(w.getBlock(c.at), (Block{0, uint8_t(0xF0 | fromOther), 0}));
        expectSameCells(cellsOf(w), before);
        if (c.otherSource) {
            EXPECT_EQ(w.getBlock(c.other).blockLight(), 15);
            EXPECT_EQ(w.getBlock(c.other + glm::ivec3{0, 1, 0}).blockLight(), 14)
                << "the other source's light stays";
        }
        if (HasFailure()) return;
    }
}

// An opaque block set into a lit corridor cuts the light off behind it, as the reference does.
TEST_F(LightingTest, StoneInALitCorridorDarkensTheFarSide) {
    struct Case {
        const char* name;
        glm::ivec3 source; // glowstone at the corridor's closed end
        glm::ivec3 step;   // along the corridor
        int stoneAt;       // steps from the source to the placed stone
    };
    const Case cases[] = {
        {"inside one chunk", {1, 100, 8}, {1, 0, 0}, 5},
        {"across a chunk border", {5, 100, 9}, {0, 0, 1}, 7},
        {"right beside the source", {14, 100, 3}, {-1, 0, 0}, 1},
    };
    constexpr int LENGTH = 13;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World fast, ref;
        for (World* w : {&fast, &ref}) {
            for (int cz = 0; cz <= 1; ++cz) w->getOrCreateChunk(0, cz)->fillLayers(0, 383, STONE);
            for (int k = 1; k <= LENGTH; ++k) w->setBlockRaw(c.source + k * c.step, Block{});
        }
        fast.setBlock(c.source, GLOWSTONE);
        reference::setBlock(ref, c.source.x, c.source.y, c.source.z, GLOWSTONE);
        for (int k = 1; k <= LENGTH; ++k)
            ASSERT_EQ(fast.getBlock(c.source + k * c.step).blockLight(), 15 - k) << k;

        glm::ivec3 stone = c.source + c.stoneAt * c.step;
        fast.setBlock(stone, STONE);
        reference::setBlock(ref, stone.x, stone.y, stone.z, STONE);
        for (int k = 1; k <= LENGTH; ++k) {
            SCOPED_TRACE(k);
            Block cell = fast.getBlock(c.source + k * c.step);
            EXPECT_EQ(cell.skyLight(), 0) << "sealed from the sky";
            EXPECT_EQ(cell.blockLight(), k < c.stoneAt ? 15 - k : 0);
        }
        EXPECT_EQ(fast.getBlock(stone).id, STONE.id);
        worldtest::expectSameWorld(fast, ref);
        if (HasFailure()) return;
    }
}

// --- Saved chunks beside the light ---

// Chunk (0, 0) is loaded, flat ground up to level 60, its eight neighbours are saved and not loaded:
// stone throughout with an air pocket at levels 65-75 of their column next to (0, 0)'s borders.
// Whatever light does next to a border, the neighbours it reads are loaded first, so their stone
// stays stone and light enters their pockets as it would in any loaded chunk.
TEST_F(LightingTest, LightNextToSavedChunksReadsThemFirst) {
    struct Case {
        const char* name;
        void (*act)(World&, glm::ivec3);
        void (*actRef)(World&, glm::ivec3);
    };
    const Case cases[] = {
        {"glowstone placed", [](World& w, glm::ivec3 p) { w.setBlock(p, GLOWSTONE); },
         [](World& w, glm::ivec3 p) { reference::setBlock(w, p.x, p.y, p.z, GLOWSTONE); }},
        {"block light added", [](World& w, glm::ivec3 p) { w.addBlockLight(p, 13); },
         [](World& w, glm::ivec3 p) { reference::addBlockLight(w, p, 13); }},
        {"stone placed into the light", [](World& w, glm::ivec3 p) { w.setBlock(p, STONE); },
         [](World& w, glm::ivec3 p) { reference::setBlock(w, p.x, p.y, p.z, STONE); }},
        {"block light removed", [](World& w, glm::ivec3 p) { w.removeBlockLight(p); },
         [](World& w, glm::ivec3 p) { reference::removeBlockLight(w, p); }},
        {"sky spread into the cell", [](World& w, glm::ivec3 p) { w.spreadSkyInto(p); },
         [](World& w, glm::ivec3 p) { reference::spreadSkyInto(w, p); }},
        {"sky fill of the chunk", [](World& w, glm::ivec3) { w.initChunkSkyLight(0, 0); },
         [](World& w, glm::ivec3) { reference::initChunkSkyLight(w, 0, 0); }},
    };
    const glm::ivec3 borders[] = {{15, 70, 0}, {0, 70, 8}, {8, 70, 15}, {8, 383, 0}, {15, 70, 15}};
    worldtest::MemoryFiles files;
    for (int cx = -1; cx <= 1; ++cx)
        for (int cz = -1; cz <= 1; ++cz) {
            if (cx == 0 && cz == 0) continue;
            files.fill(cx, cz, 0, 383, STONE);
            for (int k = 0; k < 16; ++k)
                for (int y = 65; y <= 75; ++y) {
                    // The column beside the shared border (and the corner column of diagonal ones).
                    int lx = cx == 1 ? 0 : (cx == -1 ? 15 : k), lz = cz == 1 ? 0 : (cz == -1 ? 15 : k);
                    files.at(cx, cz)[size_t(world::chunkIndex(lx, y, lz))] = Block{};
                }
        }
    const auto saved = *files.files;
    for (const Case& c : cases) {
        for (glm::ivec3 p : borders) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << p.x << "," << p.y << "," << p.z);
            World fast, ref;
            for (World* w : {&fast, &ref}) {
                w->setChunkIo(files.io());
                auto chunk = w->getOrCreateChunk(0, 0);
                chunk->fillLayers(0, 60, STONE);
                chunk->fillLayers(61, 383, Block{0, 0xF0, 0}); // open air, already lit
                w->setBlockRaw(p, Block{0, 0xFE, 0});          // and some block light to take away
            }
            c.act(fast, p);
            c.actRef(ref, p);
            worldtest::expectSameWorld(fast, ref);
            for (const auto& [key, cells] : saved) {
                const world::Chunk* chunk = fast.findChunk(key.first, key.second);
                if (!chunk) continue; // never read, never written
                EXPECT_TRUE(chunk->loadedFromFile);
                for (int i = 0; i < world::CHUNK_VOLUME; ++i)
                    if (chunk->blocks[i].id != cells[size_t(i)].id) {
                        ADD_FAILURE() << "chunk " << key.first << "," << key.second << " cell " << i << " id "
                                      << chunk->blocks[i].id << ", saved " << cells[size_t(i)].id;
                        break;
                    }
            }
            if (HasFailure()) return;
        }
    }
    // A glowstone beside the +X neighbour lights its pocket as if it had been loaded all along.
    World w;
    w.setChunkIo(files.io());
    w.getOrCreateChunk(0, 0)->fillLayers(0, 60, STONE);
    w.setBlock(15, 70, 0, GLOWSTONE);
    EXPECT_EQ(w.getBlock(16, 70, 0), (Block{0, 14, 0}));
    EXPECT_EQ(w.getBlock(16, 64, 0).id, STONE.id);
    EXPECT_EQ(w.getBlock(17, 70, 0).id, STONE.id);
}

// --- Fast fills against the reference ---

TEST_F(LightingTest, SkyFillMatchesReferenceOnRandomWorlds) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        // Some chunks have "files", some are filled in memory, some are missing entirely.
        auto io =
            worldtest::randomFiles(seed, [seed](int cx, int cz) { return (cx + cz + int(seed)) % 3 != 0; });
        World fast, ref;
        fast.setChunkIo(io);
        ref.setChunkIo(io);
        for (World* w : {&fast, &ref}) {
            auto chunk = w->getOrCreateChunk(0, 1);
            worldtest::randomChunk(*chunk, seed);
        }
        std::mt19937 rng(seed);
        for (int k = 0; k < 6; ++k) {
            int cx = int(rng() % 3) - 1, cz = int(rng() % 3) - 1;
            fast.initChunkSkyLight(cx, cz);
            reference::initChunkSkyLight(ref, cx, cz);
        }
        worldtest::expectSameWorld(fast, ref);
        if (HasFailure()) return;
    }
}

// A fill works in a window of chunks around its first position; spreads that start at the window's
// sides and run out of it go on by world position. Lit cells are set raw, then spread from.
TEST_F(LightingTest, SpreadsThatLeaveTheirWindowMatchReference) {
    struct Case {
        const char* name;
        bool sky;
        std::vector<std::pair<glm::ivec3, uint8_t>> lit; // position, light byte
    };
    const Case cases[] = {
        {"block light out over -x and +x", false, {{{0, 70, 0}, 14}, {{-32, 70, 5}, 14}, {{63, 71, 8}, 13}}},
        {"block light out over -z and +z", false, {{{7, 70, 7}, 9}, {{3, 70, -32}, 15}, {{-20, 60, 63}, 12}}},
        {"sky light out over a corner and down", true, {{{5, 100, 5}, 0xF0}, {{63, 90, 63}, 0xF0}}},
        {"sky light beside dark cells",
         true,
         {{{0, 80, 0}, 0xC0}, {{-32, 80, -32}, 0xE0}, {{40, 80, -20}, 0x30}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World fast, ref;
        world::PositionQueue fq;
        for (World* w : {&fast, &ref}) {
            // A stone wall in the way of the first spread, and the lit cells.
            for (int y = 60; y < 75; ++y) w->setBlockRaw(2, y, 1, STONE);
            for (const auto& [p, light] : c.lit) w->setBlockRaw(p, Block{0, light, 0});
        }
        for (const auto& [p, light] : c.lit) fq.push_back(p);
        world::PositionQueue rq = fq;
        worldtest::clearDirty(fast);
        worldtest::clearDirty(ref);
        if (c.sky) {
            fast.propagateSkyLight(fq);
            reference::propagateSkyLight(ref, rq);
        } else {
            fast.propagateBlockLight(fq);
            reference::propagateBlockLight(ref, rq);
        }
        worldtest::expectSameWorld(fast, ref);
    }
}

TEST_F(LightingTest, EditSequencesMatchReference) {
    const Block palette[] = {
        Block{},        STONE,           GLASS,          GLOWSTONE,         Block{10, 0, 0},  Block{76, 0, 0},
        Block{8, 0, 0}, Block{18, 0, 0}, Block{2, 0, 0}, Block{0, 0xF7, 0}, Block{1, 0x5A, 0}};
    for (uint32_t seed = 11; seed <= 13; ++seed) {
        SCOPED_TRACE(seed);
        auto io = worldtest::randomFiles(seed, [](int cx, int cz) { return cx != 0 || cz != 0; });
        World fast, ref;
        fast.setChunkIo(io);
        ref.setChunkIo(io);
        for (int cx = -1; cx <= 1; ++cx)
            for (int cz = -1; cz <= 1; ++cz) {
                fast.initChunkSkyLight(cx, cz);
                reference::initChunkSkyLight(ref, cx, cz);
            }
        worldtest::clearDirty(fast);
        worldtest::clearDirty(ref);
        std::mt19937 rng(seed);
        for (int k = 0; k < 150; ++k) {
            // Mostly near the borders of chunk (0, 0), sometimes outside the loaded area or the height.
            auto coord = [&] {
                int r = int(rng() % 6);
                return r == 0 ? int(rng() % 64) - 32 : (r < 3 ? int(rng() % 4) - 2 : 14 + int(rng() % 4));
            };
            int x = coord(), z = coord();
            int y = rng() % 20 == 0 ? (rng() % 2 ? -1 : 384) : 40 + int(rng() % 40);
            Block b = palette[rng() % std::size(palette)];
            fast.setBlock(x, y, z, b);
            reference::setBlock(ref, x, y, z, b);
            if (k % 25 == 24) {
                worldtest::expectSameWorld(fast, ref);
                if (HasFailure()) return;
            }
        }
        // The light functions called directly, with positions in and out of range.
        for (glm::ivec3 p : {glm::ivec3{15, 70, 15}, glm::ivec3{0, 383, 0}, glm::ivec3{-40, 70, 3}}) {
            fast.addBlockLight(p, 12);
            reference::addBlockLight(ref, p, 12);
            fast.removeBlockLight(p + glm::ivec3{1, 0, 0});
            reference::removeBlockLight(ref, p + glm::ivec3{1, 0, 0});
            fast.removeSkyLight(p, 15);
            reference::removeSkyLight(ref, p, 15);
        }
        world::PositionQueue fq{{3, 90, 3}, {16, 384, 0}, {-100, 70, 0}}, rq = fq;
        fast.propagateSkyLight(fq);
        reference::propagateSkyLight(ref, rq);
        worldtest::expectSameWorld(fast, ref);
        if (HasFailure()) return;
    }
}

} // namespace
