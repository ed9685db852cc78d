// World tick tests: fluid falls and spreads, relays and dust, idle worlds, the ticked-cell count,
// and the fast tick against the straightforward full scan on randomised worlds.
// Single-threaded; worlds live in memory only (chunk files, where there are any, are in memory too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "reference/tick.h"
#include "world/block_registry.h"
#include "world/world.h"
#include "world_compare.h"

namespace {

using world::Block;
using world::World;

constexpr uint16_t STONE = 1;
constexpr uint16_t GRASS = 2;
constexpr uint16_t LEAF = 18;
constexpr uint16_t GLASS = 20;
constexpr uint16_t DUST = world::REDSTONE_DUST;
constexpr uint16_t TORCH = world::REDSTONE_TORCH;

class TickTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        world::BlockRegistry::instance().reset();
        world::loadBuiltinBlockTables(world::BlockRegistry::instance());
    }
};

int countTicked(const world::Chunk& chunk) {
    int n = 0;
    for (int i = 0; i < world::CHUNK_VOLUME; ++i) n += world::isTickedId(chunk.blocks[i].id) ? 1 : 0;
    return n;
}

// Every chunk of `a` and `b`: same keys, same cells, same flags, exact ticked counts.
void expectSameWorld(const World& a, const World& b) {
    ASSERT_EQ(a.chunks().size(), b.chunks().size());
    for (const auto& [key, chunk] : a.chunks()) {
        SCOPED_TRACE(testing::Message() << "chunk " << key.cx << "," << key.cz);
        const world::Chunk* other = b.findChunk(key.cx, key.cz);
        ASSERT_NE(other, nullptr);
        for (int i = 0; i < world::CHUNK_VOLUME; ++i) {
            if (chunk->blocks[i] == other->blocks[i]) continue;
            const Block x = chunk->blocks[i], y = other->blocks[i];
            FAIL() << "cell local (" << (i & 15) << "," << (i >> 8) << "," << ((i >> 4) & 15) << ") id "
                   << x.id << "/" << int(x.light) << "/" << int(x.state) << " vs " << y.id << "/"
                   << int(y.light) << "/" << int(y.state);
        }
        EXPECT_EQ(chunk->dirty, other->dirty);
        EXPECT_EQ(chunk->unsaved, other->unsaved);
        EXPECT_EQ(chunk->tickedCount(), countTicked(*chunk));
        EXPECT_EQ(other->tickedCount(), countTicked(*other));
    }
}

Block cell(uint16_t id, uint8_t state = 0, uint8_t light = 0) {
    return Block{id, light, state};
}

// A cell's id and state: what the tick decides (light follows from the cells).
std::pair<int, int> idState(Block b) {
    return {b.id, b.state};
}
std::pair<int, int> idState(uint16_t id, int state = 0) {
    return {id, state};
}

// Both forms side by side on the same edits: every tick, cell for cell.
struct TwoWorlds {
    World fast, slow;
    template <class Edit> void apply(Edit edit) {
        edit(fast);
        edit(slow);
    }
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            fast.tick();
            reference::tick(slow);
        }
    }
};

// --- Fluids ---

TEST_F(TickTest, RunnyColumnFallsToTheGroundInOneTickAndSpreads) {
    World w;
    w.generateStartArea();
    w.setBlockRaw(8, 70, 8, cell(world::FLUID_RUNNY, 0));
    w.tick();
    auto at = [&w](int x, int y, int z) { return idState(w.getBlock(x, y, z)); };

    EXPECT_EQ(at(8, 70, 8), idState(world::FLUID_RUNNY, 0)); // a falling cell is not changed
    for (int y = 69; y >= 61; --y) {
        SCOPED_TRACE(y);
        EXPECT_EQ(at(8, y, 8), idState(world::FLUID_RUNNY, 1));
        EXPECT_EQ(w.getBlock(8, y, 8).skyLight(), 15) << "fluid keeps the light of the air it fills";
    }
    EXPECT_EQ(w.getBlock(8, 60, 8).id, GRASS);
    // The cell at 61 rests on grass and spreads with state 2 in all four directions.
    EXPECT_EQ(at(7, 61, 8), idState(world::FLUID_RUNNY, 2));
    EXPECT_EQ(at(8, 61, 7), idState(world::FLUID_RUNNY, 2));
    EXPECT_EQ(at(8, 61, 9), idState(world::FLUID_RUNNY, 2));
    // Towards +x the new cells are ahead of the scan and spread again in the same pass, up to level 7.
    for (int k = 1; k <= 6; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(at(8 + k, 61, 8), idState(world::FLUID_RUNNY, 1 + k));
    }
    EXPECT_EQ(w.getBlock(15, 61, 8).id, 0);
    // Towards -x one cell per tick.
    EXPECT_EQ(w.getBlock(6, 61, 8).id, 0);
    w.tick();
    EXPECT_EQ(at(6, 61, 8), idState(world::FLUID_RUNNY, 3));
    EXPECT_EQ(w.getBlock(5, 61, 8).id, 0);
    w.tick();
    EXPECT_EQ(at(5, 61, 8), idState(world::FLUID_RUNNY, 4));
    EXPECT_EQ(w.getBlock(4, 61, 8).id, 0);
    // The column stays a column: cells above fluid of their kind never spread.
    for (int t = 0; t < 10; ++t) w.tick();
    EXPECT_EQ(w.getBlock(9, 65, 8).id, 0);
    EXPECT_EQ(at(8, 65, 8), idState(world::FLUID_RUNNY, 1));
}

TEST_F(TickTest, FallTargetsDependOnTheFluid) {
    struct Row {
        const char* name;
        Block upper;
        Block lower;
        Block expectedLower;
    };
    const Row rows[] = {
        {"viscous on runny stays", cell(world::FLUID_VISCOUS), cell(world::FLUID_RUNNY, 0),
         cell(world::FLUID_RUNNY, 0)},
        {"runny on viscous replaces it", cell(world::FLUID_RUNNY), cell(world::FLUID_VISCOUS, 0),
         cell(world::FLUID_RUNNY, 1)},
        {"runny on still lava replaces it", cell(world::FLUID_RUNNY), cell(world::STILL_LAVA),
         cell(world::FLUID_RUNNY, 1)},
        {"runny on dust washes it away", cell(world::FLUID_RUNNY), cell(DUST, 5),
         cell(world::FLUID_RUNNY, 1)},
        {"runny on a torch washes it away", cell(world::FLUID_RUNNY), cell(TORCH),
         cell(world::FLUID_RUNNY, 1)},
        {"runny on glass stays: glass is solid", cell(world::FLUID_RUNNY), cell(GLASS), cell(GLASS)},
        {"runny on leaves stays", cell(world::FLUID_RUNNY), cell(LEAF), cell(LEAF)},
        {"runny on a relay slab stays", cell(world::FLUID_RUNNY), cell(world::RELAY_OFF, 1),
         cell(world::RELAY_OFF, 1)},
        {"runny on still water stays", cell(world::FLUID_RUNNY), cell(world::STILL_WATER),
         cell(world::STILL_WATER)},
        {"runny on a runny source stays a source", cell(world::FLUID_RUNNY), cell(world::FLUID_RUNNY, 0),
         cell(world::FLUID_RUNNY, 0)},
        {"viscous on glass stays", cell(world::FLUID_VISCOUS), cell(GLASS), cell(GLASS)},
        {"viscous on a torch stays", cell(world::FLUID_VISCOUS), cell(TORCH), cell(TORCH)},
        {"runny on stone stays", cell(world::FLUID_RUNNY), cell(STONE), cell(STONE)},
        {"viscous into air falls", cell(world::FLUID_VISCOUS, 0), cell(0), cell(world::FLUID_VISCOUS, 1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TwoWorlds w;
        w.apply([&](World& x) {
            x.generateStartArea();
            x.setBlock(8, 62, 8, row.upper);
            x.setBlock(8, 61, 8, row.lower);
        });
        w.fast.tickFluids();
        reference::tickFluids(w.slow);
        EXPECT_EQ(idState(w.fast.getBlock(8, 61, 8)), idState(row.expectedLower));
        EXPECT_EQ(idState(w.fast.getBlock(8, 62, 8)), idState(row.upper));
        expectSameWorld(w.fast, w.slow);
    }
}

TEST_F(TickTest, SpreadStopsAtTheFluidsLastLevel) {
    // The cell under test hangs below still fluid of its kind, which feeds it without changing it.
    struct Row {
        uint16_t id;
        uint8_t state;
        int spreadState; // -1: no spread
    };
    const Row rows[] = {
        {world::FLUID_RUNNY, 7, -1},   {world::FLUID_RUNNY, 6, 7},    {world::FLUID_VISCOUS, 3, -1},
        {world::FLUID_VISCOUS, 2, 3},  {world::FLUID_VISCOUS, 7, -1}, {world::FLUID_RUNNY, 0x0F, -1},
        {world::FLUID_RUNNY, 0xF8, 1}, // bits above the level are ignored and not carried
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.id << " state " << int(row.state));
        World w;
        w.generateStartArea();
        w.setBlock(8, 62, 8, cell(row.id == world::FLUID_RUNNY ? world::STILL_WATER : world::STILL_LAVA));
        w.setBlock(8, 61, 8, cell(row.id, row.state));
        w.tickFluids();
        const int sides[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (const auto& d : sides) {
            const Block n = w.getBlock(8 + d[0], 61, 8 + d[1]);
            if (row.spreadState < 0)
                EXPECT_EQ(n.id, 0);
            else
                EXPECT_EQ(idState(n), idState(row.id, row.spreadState));
        }
        EXPECT_EQ(idState(w.getBlock(8, 61, 8)), idState(row.id, row.state));
    }
}

// A source spreads its stream; taking it away dries every cell it fed, in a few ticks and no more,
// while a second source's pool stays as it was.
TEST_F(TickTest, RemovingASourceDriesEveryCellItFedAndOnlyThose) {
    for (uint16_t fluid : {world::FLUID_RUNNY, world::FLUID_VISCOUS}) {
        SCOPED_TRACE(fluid);
        TwoWorlds w;
        w.apply([&](World& x) {
            x.generateStartArea();
            x.setBlock(0, 61, 0, cell(fluid));  // spreads on the grass
            x.setBlock(3, 66, 30, cell(fluid)); // falls, then spreads: a second pool, out of reach
        });
        w.tick(30);
        expectSameWorld(w.fast, w.slow);
        auto pools = [&](World& x) {
            std::map<std::pair<int, int>, std::pair<int, int>> cells;
            for (int px = -12; px <= 12; ++px)
                for (int pz = -12; pz <= 45; ++pz)
                    if (x.getBlock(px, 61, pz).id == fluid) cells[{px, pz}] = idState(x.getBlock(px, 61, pz));
            return cells;
        };
        const auto before = pools(w.fast);
        const int reach = fluid == world::FLUID_RUNNY ? 7 : 3;
        EXPECT_EQ(idState(w.fast.getBlock(reach, 61, 0)), idState(fluid, reach));
        EXPECT_EQ(w.fast.getBlock(reach + 1, 61, 0).id, 0);

        w.apply([](World& x) { x.setBlock(0, 61, 0, Block{}); });
        for (int t = 0; t < 12; ++t) {
            w.tick();
            expectSameWorld(w.fast, w.slow);
        }
        auto after = pools(w.fast);
        for (const auto& [at, c] : before) {
            SCOPED_TRACE(testing::Message() << at.first << "," << at.second);
            if (at.second < 15)
                EXPECT_EQ(after.count(at), 0u) << "fed by the removed source";
            else
                EXPECT_EQ(after[at], c) << "the other pool is untouched";
        }
        EXPECT_GT(after.size(), 0u);
    }
}

// Two sources feed one pool; without one of them the pool shrinks to what the other reaches and
// takes its levels from it.
TEST_F(TickTest, TwoSourcesFeedOnePool) {
    TwoWorlds w;
    w.apply([](World& x) {
        x.generateStartArea();
        x.setBlock(0, 61, 0, cell(world::FLUID_RUNNY));
        x.setBlock(10, 61, 0, cell(world::FLUID_RUNNY));
    });
    w.tick(20);
    expectSameWorld(w.fast, w.slow);
    for (int x = 1; x <= 9; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(idState(w.fast.getBlock(x, 61, 0)), idState(world::FLUID_RUNNY, std::min(x, 10 - x)));
    }
    w.apply([](World& x) { x.setBlock(10, 61, 0, Block{}); });
    w.tick(16);
    expectSameWorld(w.fast, w.slow);
    for (int x = -7; x <= 17; ++x) {
        SCOPED_TRACE(x);
        const int distance = std::abs(x);
        if (distance <= 7)
            EXPECT_EQ(idState(w.fast.getBlock(x, 61, 0)), idState(world::FLUID_RUNNY, distance));
        else
            EXPECT_EQ(w.fast.getBlock(x, 61, 0).id, 0);
    }
}

// Still water stays still unless a cell beside it opens: a dug wall lets the lake run out, as a
// flowing source, while a sea with no opening never changes.
TEST_F(TickTest, StillWaterBesideADugCellStartsToFlowAndAClosedSeaNeverWakes) {
    struct Row {
        const char* name;
        uint16_t still, flowing;
    };
    for (const Row& row : {Row{"water", world::STILL_WATER, world::FLUID_RUNNY},
                           Row{"lava", world::STILL_LAVA, world::FLUID_VISCOUS}}) {
        SCOPED_TRACE(row.name);
        TwoWorlds w;
        w.apply([&](World& x) {
            x.generateStartArea();
            // A basin dug into the ground (y 56 .. 60), filled to the brim with still fluid.
            for (int px = 0; px < 6; ++px)
                for (int pz = 0; pz < 6; ++pz)
                    for (int y = 56; y <= 60; ++y) x.setBlock(px, y, pz, cell(row.still));
        });
        std::vector<Block> sea;
        auto snapshot = [&](World& x) {
            std::vector<Block> cells;
            for (int px = -2; px < 8; ++px)
                for (int pz = -2; pz < 8; ++pz)
                    for (int y = 55; y <= 62; ++y) cells.push_back(x.getBlock(px, y, pz));
            return cells;
        };
        sea = snapshot(w.fast);
        w.tick(20);
        EXPECT_EQ(snapshot(w.fast), sea) << "a sea with no opening never changes";

        // Dig the wall beside the lake at (6, 60, 2), and the ground beyond it.
        w.apply([](World& x) {
            x.setBlock(6, 60, 2, Block{});
            x.setBlock(7, 60, 2, Block{});
        });
        EXPECT_EQ(idState(w.fast.getBlock(5, 60, 2)), idState(row.flowing, 0)) << "the shore cell wakes";
        EXPECT_EQ(w.fast.getBlock(4, 60, 2).id, row.still) << "the rest of the lake stays still";
        w.tick(4);
        expectSameWorld(w.fast, w.slow);
        EXPECT_EQ(w.fast.getBlock(6, 60, 2).id, row.flowing) << "the lake runs into the hole";
        EXPECT_EQ(w.fast.getBlock(7, 60, 2).id, row.flowing);
    }
}

// A flood of 10,000 flowing cells with no source dries in steps of at most the per-tick bound, in
// both forms alike.
TEST_F(TickTest, AFloodWithoutASourceDriesInBoundedSteps) {
    TwoWorlds w;
    w.apply([](World& x) {
        x.generateStartArea();
        for (int px = -42; px < 58; ++px)
            for (int pz = -42; pz < 58; ++pz)
                x.setBlockRaw(px, 61, pz, cell(world::FLUID_RUNNY, uint8_t(1 + ((px * 7 + pz * 3) & 3))));
    });
    auto count = [](const World& x) {
        int n = 0;
        for (int px = -42; px < 58; ++px)
            for (int pz = -42; pz < 58; ++pz) n += x.getBlock(px, 61, pz).id == world::FLUID_RUNNY ? 1 : 0;
        return n;
    };
    int left = count(w.fast);
    ASSERT_EQ(left, 10000);
    int ticks = 0;
    while (left > 0 && ticks < 40) {
        w.tick();
        ++ticks;
        const int now = count(w.fast);
        EXPECT_GE(now, left - world::FLUID_DRY_CELLS_PER_TICK) << "tick " << ticks;
        left = now;
    }
    EXPECT_EQ(left, 0) << "dried within " << ticks << " ticks";
    expectSameWorld(w.fast, w.slow);
}

// A saved chunk loads as before; its viscous fluid, saved when the id had no record and so without
// light, glows once the area is up, like any emitter placed there. Emitters saved lit are left.
TEST_F(TickTest, SavedViscousFluidGlowsOnceLoaded) {
    worldtest::MemoryFiles files;
    files.fill(0, 0, 0, 60, cell(STONE));
    files.at(0, 0)[size_t(world::chunkIndex(5, 61, 5))] = cell(world::FLUID_VISCOUS, 0, 0);
    files.at(0, 0)[size_t(world::chunkIndex(9, 61, 9))] = cell(TORCH, 0, 0x0F);
    World w;
    w.setChunkIo(files.io());
    w.generateStartArea();
    EXPECT_EQ(w.getBlock(6, 61, 5).blockLight(), 0) << "as saved";
    EXPECT_EQ(w.lightSavedEmitters(), 1);
    EXPECT_EQ(w.getBlock(5, 61, 5), cell(world::FLUID_VISCOUS, 0, w.getBlock(5, 61, 5).light));
    EXPECT_EQ(w.getBlock(5, 61, 5).blockLight(), 15);
    EXPECT_EQ(w.getBlock(6, 61, 5).blockLight(), 14);
    EXPECT_EQ(w.getBlock(5, 61, 12).blockLight(), 8);
    EXPECT_EQ(w.lightSavedEmitters(), 0) << "lit now";
}

TEST_F(TickTest, SpreadAcrossABorderCreatesTheChunkWithoutBreakingThePass) {
    World w;
    w.getOrCreateChunk(0, 0);
    w.setBlockRaw(15, 0, 8, cell(world::FLUID_RUNNY, 0)); // y = 0: nothing below, spreads at once
    ASSERT_EQ(w.findChunk(1, 0), nullptr);
    w.tick();
    ASSERT_NE(w.findChunk(1, 0), nullptr);
    EXPECT_EQ(w.getBlock(16, 0, 8), cell(world::FLUID_RUNNY, 1));
    // The new chunk joins the next pass, not this one.
    EXPECT_EQ(w.getBlock(17, 0, 8).id, 0);
    w.tick();
    // Chunk (0, 0) entered the map first, so its pass has brought fluid in at z = 7 before (1, 0)'s
    // pass spreads it on along +z: (17, 0, 8) is reached from there first, and takes its level from
    // its lowest side, (16, 0, 8).
    EXPECT_EQ(idState(w.getBlock(17, 0, 8)), idState(world::FLUID_RUNNY, 2));
    EXPECT_EQ(w.findChunk(1, 0)->tickedCount(), countTicked(*w.findChunk(1, 0)));
}

// A fluid at a chunk border reads the neighbour's saved file before it flows: saved stone stays, a
// saved air cell takes the flow, as in a loaded chunk.
TEST_F(TickTest, FluidAtABorderLoadsTheSavedNeighbourBeforeItFlows) {
    worldtest::MemoryFiles files;
    files.fill(1, 0, 0, 383, cell(STONE));
    files.at(1, 0)[size_t(world::chunkIndex(0, 70, 5))] = Block{};
    World fast, slow;
    for (World* w : {&fast, &slow}) {
        w->setChunkIo(files.io());
        w->getOrCreateChunk(0, 0)->fillLayers(0, 69, cell(STONE));
        w->setBlockRaw(15, 70, 0, cell(world::FLUID_RUNNY, 0));
        w->setBlockRaw(15, 70, 5, cell(world::FLUID_VISCOUS, 0));
    }
    fast.tick();
    reference::tick(slow);
    expectSameWorld(fast, slow);
    ASSERT_NE(fast.findChunk(1, 0), nullptr);
    EXPECT_TRUE(fast.findChunk(1, 0)->loadedFromFile);
    EXPECT_EQ(fast.getBlock(16, 70, 0).id, STONE);
    EXPECT_EQ(idState(fast.getBlock(16, 70, 5)), idState(world::FLUID_VISCOUS, 1));
    EXPECT_EQ(idState(fast.getBlock(14, 70, 0)), idState(world::FLUID_RUNNY, 1))
        << "the open side still takes the flow";
}

TEST_F(TickTest, ManyChunksCreatedInOnePassMatchTheFullScan) {
    // Forty chunks appear during the first pass, enough to make the map grow and rehash.
    World fast, slow;
    for (World* w : {&fast, &slow}) {
        for (int cx = 0; cx < 20; ++cx) {
            w->setBlockRaw(cx * 16 + 8, 0, 0, cell(world::FLUID_RUNNY, 0));
            w->setBlockRaw(cx * 16 + 3, 0, 15, cell(world::FLUID_VISCOUS, 0));
        }
    }
    for (int t = 0; t < 6; ++t) {
        fast.tick();
        reference::tick(slow);
    }
    // The flows' chunks (rows -1 .. 1), and those the viscous fluid's light reaches.
    EXPECT_GE(fast.chunks().size(), 60u);
    expectSameWorld(fast, slow);
}

TEST_F(TickTest, AChunkEmptyAtPassStartTicksFluidItReceivesEarlierInThePass) {
    World w;
    w.getOrCreateChunk(0, 0);
    w.getOrCreateChunk(1, 0);
    // The pass visits chunks in the order they entered the map; put the source in the first.
    const bool zeroFirst = w.findChunk(0, 0)->mapOrder() < w.findChunk(1, 0)->mapOrder();
    const int sourceX = zeroFirst ? 15 : 16, into = zeroFirst ? 16 : 15;
    w.setBlockRaw(sourceX, 0, 8, cell(world::FLUID_RUNNY, 0));
    const world::Chunk* later = w.findChunk(world::chunkCoord(into), 0);
    ASSERT_EQ(later->tickedCount(), 0);

    World slow;
    slow.getOrCreateChunk(0, 0);
    slow.getOrCreateChunk(1, 0);
    slow.setBlockRaw(sourceX, 0, 8, cell(world::FLUID_RUNNY, 0));

    w.tickFluids();
    reference::tickFluids(slow);
    EXPECT_EQ(w.getBlock(into, 0, 8), cell(world::FLUID_RUNNY, 1));
    // The received cell spread again in the same pass (towards +z, ahead of the scan).
    EXPECT_EQ(w.getBlock(into, 0, 9), cell(world::FLUID_RUNNY, 2));
    expectSameWorld(w, slow);
}

// The tick visits only the chunks on the world's tick list; every way a chunk comes to hold a ticked
// cell (a write, a fill, a load counted by recount, a chunk linked with one) puts it there, and leaving
// the map takes it off.
TEST_F(TickTest, TickListHoldsExactlyTheChunksWithTickedCells) {
    World w;
    auto listed = [&w](int32_t cx, int32_t cz) {
        const world::Chunk* chunk = w.findChunk(cx, cz);
        const auto& list = w.tickedChunks();
        return chunk && std::count(list.begin(), list.end(), chunk) == 1 && chunk->onTickList();
    };
    for (int32_t cx = -5; cx <= 5; ++cx)
        for (int32_t cz = -5; cz <= 5; ++cz) w.getOrCreateChunk(cx, cz)->fillLayers(0, 60, cell(STONE, 0));
    w.tick();
    EXPECT_TRUE(w.tickedChunks().empty()) << "idle land is not visited";

    w.setBlockRaw(3, 61, 3, cell(world::RELAY_OFF, 0)); // a write
    // Fluids at their last level on the ground, fed by still fluid above them, so nothing flows.
    w.findChunk(2, 2)->fillLayers(61, 61, cell(world::FLUID_VISCOUS, 3)); // a fill
    w.findChunk(2, 2)->fillLayers(62, 62, cell(world::STILL_LAVA, 0));
    world::Chunk* loaded = w.findChunk(-3, 1);
    loaded->blocks.writableCell(world::chunkIndex(1, 61, 1)) =
        cell(world::FLUID_RUNNY, 7); // a bulk write, then recount
    loaded->blocks.writableCell(world::chunkIndex(1, 62, 1)) = cell(world::STILL_WATER, 0);
    loaded->recount();
    auto linked = std::make_shared<world::Chunk>(9, 9);
    linked->setBlock(0, 0, 0, cell(world::RELAY_ON, 0));
    ASSERT_TRUE(w.insertChunk(linked));
    EXPECT_EQ(w.tickedChunks().size(), 4u);
    for (auto [cx, cz] : {std::pair{0, 0}, {2, 2}, {-3, 1}, {9, 9}})
        EXPECT_TRUE(listed(cx, cz)) << cx << "," << cz;

    // Leaving the map takes a chunk off; coming back puts it on again.
    std::shared_ptr<world::Chunk> away = w.removeChunk(9, 9);
    EXPECT_FALSE(away->onTickList());
    EXPECT_EQ(w.tickedChunks().size(), 3u);
    ASSERT_TRUE(w.insertChunk(away));
    EXPECT_TRUE(listed(9, 9));

    // A chunk whose ticked cells are gone leaves the list at the next pass.
    w.setBlockRaw(3, 61, 3, cell(STONE, 0));
    w.tick();
    EXPECT_FALSE(w.findChunk(0, 0)->onTickList());
    EXPECT_EQ(w.tickedChunks().size(), 3u);
}

// --- Signals ---

TEST_F(TickTest, RelayFacingTable) {
    struct Row {
        uint8_t facing;
        glm::ivec3 input;
        glm::ivec3 output;
    };
    const Row rows[] = {
        {0, {0, 0, -1}, {0, 0, 1}},
        {1, {1, 0, 0}, {-1, 0, 0}},
        {2, {0, 0, 1}, {0, 0, -1}},
        {3, {-1, 0, 0}, {1, 0, 0}},
    };
    const glm::ivec3 p{8, 10, 8};
    for (const Row& row : rows) {
        for (uint8_t high : {uint8_t(0), uint8_t(0xFC)}) { // only bits 0-1 choose the facing
            SCOPED_TRACE(testing::Message() << "facing " << int(row.facing) << " high bits " << int(high));
            const uint8_t state = uint8_t(high | row.facing);
            {
                World w;
                w.setBlockRaw(p, cell(world::RELAY_OFF, state, 0x30));
                w.setBlock(p + row.input, cell(TORCH));
                w.setBlockRaw(p + row.output, cell(DUST));
                w.setBlockRaw(p + 2 * row.output, cell(DUST));
                w.tickSignals();
                // Switched with light and state kept; the dust at the output cell gets full power.
                EXPECT_EQ(w.getBlock(p).id, world::RELAY_ON);
                EXPECT_EQ(w.getBlock(p).state, state);
                EXPECT_EQ(w.getBlock(p).light & 0xF0, 0x30);
                EXPECT_EQ(w.getBlock(p + 2 * row.output), cell(DUST, 14));
                EXPECT_EQ(w.getBlock(p + row.output), cell(DUST, 15));
            }
            {
                World w; // a torch at the output side does not count
                w.setBlockRaw(p, cell(world::RELAY_OFF, state));
                w.setBlock(p + row.output, cell(TORCH));
                w.tickSignals();
                EXPECT_EQ(w.getBlock(p).id, world::RELAY_OFF);
                EXPECT_EQ(w.getBlock(p).state, state);
            }
        }
    }
}

TEST_F(TickTest, TorchPowersRelayAndDustLineUntilRemoved) {
    TwoWorlds both;
    const int y = 61, z = 8;
    both.apply([&](World& w) {
        w.generateStartArea();
        w.setBlockRaw(8, y, z, cell(world::RELAY_OFF, 1)); // input +x, output -x
        w.setBlock(9, y, z, cell(TORCH));
        for (int x = 7; x >= -12; --x) w.setBlockRaw(x, y, z, cell(DUST, 0xA0)); // crosses into chunk -1
    });
    World& w = both.fast;
    auto at = [&w](int x) { return idState(w.getBlock(x, y, z)); };
    both.tick();
    EXPECT_EQ(at(8), idState(world::RELAY_ON, 1));
    EXPECT_EQ(at(7), idState(DUST, 0xA0 | 15)); // the relay powers the dust at its output
    for (int k = 1; k <= 16; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(at(7 - k), idState(DUST, 0xA0 | std::max(0, 15 - k)));
    }
    expectSameWorld(both.fast, both.slow);

    // Without the torch the relay switches off, and the line it fed goes dark.
    both.apply([&](World& x) { x.setBlock(9, y, z, Block{}); });
    both.tick();
    EXPECT_EQ(at(8), idState(world::RELAY_OFF, 1));
    for (int x = 7; x >= -12; --x) EXPECT_EQ(at(x), idState(DUST, 0xA0)) << x;
    expectSameWorld(both.fast, both.slow);
}

// Torch -> dust line -> relay -> dust line: on within a couple of ticks, off again when the torch
// goes; both forms cell for cell, every tick.
TEST_F(TickTest, TorchDustRelayDustSwitchesOnAndOff) {
    TwoWorlds both;
    const int y = 61, z = -3;
    both.apply([&](World& w) {
        w.generateStartArea();
        w.setBlock(0, y, z, cell(TORCH));
        for (int x = 1; x <= 5; ++x) w.setBlock(x, y, z, cell(DUST));
        w.setBlock(6, y, z, cell(world::RELAY_OFF, 3)); // input -x, output +x
        for (int x = 7; x <= 20; ++x) w.setBlock(x, y, z, cell(DUST));
    });
    World& w = both.fast;
    auto power = [&w](int x) { return w.getBlock(x, y, z).state & 15; };
    for (int t = 0; t < 3; ++t) {
        both.tick();
        expectSameWorld(both.fast, both.slow);
    }
    for (int x = 1; x <= 5; ++x) EXPECT_EQ(power(x), 16 - x) << x;
    EXPECT_EQ(w.getBlock(6, y, z).id, world::RELAY_ON);
    EXPECT_EQ(power(7), 15);
    for (int x = 8; x <= 20; ++x) EXPECT_EQ(power(x), std::max(0, 22 - x)) << x;

    both.apply([&](World& x) { x.setBlock(0, y, z, Block{}); });
    for (int t = 0; t < 3; ++t) {
        both.tick();
        expectSameWorld(both.fast, both.slow);
    }
    EXPECT_EQ(w.getBlock(6, y, z).id, world::RELAY_OFF);
    for (int x = 1; x <= 20; ++x) {
        if (x == 6) continue; // the relay
        EXPECT_EQ(power(x), 0) << x;
    }

    // Dust laid beside a lit relay's output later is powered too; taking a dust cell out of a line
    // darkens only what lay beyond it.
    both.apply([&](World& x) { x.setBlock(0, y, z, cell(TORCH)); });
    both.tick(3);
    both.apply([&](World& x) { x.setBlock(3, y, z, Block{}); });
    both.tick(2);
    expectSameWorld(both.fast, both.slow);
    EXPECT_EQ(power(2), 14);
    EXPECT_EQ(power(4), 0);
    EXPECT_EQ(w.getBlock(6, y, z).id, world::RELAY_OFF);
}

TEST_F(TickTest, RelayInputsByKind) {
    struct Row {
        const char* name;
        Block input;
        bool torchBesideInput; // a torch at (5, 5, 5), beside the input cell, not beside the relay
        uint16_t expected;
    };
    const Row rows[] = {
        {"torch", cell(TORCH), false, world::RELAY_ON},
        {"relay on", cell(world::RELAY_ON, 2), false, world::RELAY_ON},
        {"relay off", cell(world::RELAY_OFF, 2), false, world::RELAY_OFF},
        {"dust a torch powers", cell(DUST), true, world::RELAY_ON},
        {"dust without a source", cell(DUST, 0xF7), false, world::RELAY_OFF},
        {"stone", cell(STONE), false, world::RELAY_OFF},
        {"air", cell(0), false, world::RELAY_OFF},
    };
    for (const Row& row : rows) {
        for (uint16_t start : {world::RELAY_OFF, world::RELAY_ON}) {
            SCOPED_TRACE(testing::Message() << row.name << " from " << start);
            World w;
            // Facing 1 reads +x, which the scan (x outermost) reaches after this relay, so an input
            // relay is still as placed when it is read.
            w.setBlockRaw(4, 5, 4, cell(start, 1));
            w.setBlock(5, 5, 4, row.input);
            if (row.torchBesideInput) w.setBlock(5, 5, 5, cell(TORCH));
            w.tickSignals();
            EXPECT_EQ(w.getBlock(4, 5, 4).id, row.expected);
        }
    }
}

TEST_F(TickTest, RelayChainsFollowTheScanOrder) {
    // Along +x (the scan's outer order) a relay fed by a relay switched in the same pass follows at
    // once; along -x it follows one tick later.
    World w;
    w.setBlock(0, 5, 0, cell(TORCH));
    for (int x = 1; x <= 3; ++x) w.setBlockRaw(x, 5, 0, cell(world::RELAY_OFF, 3)); // input -x
    w.setBlock(15, 5, 4, cell(TORCH));
    for (int x = 14; x >= 12; --x) w.setBlockRaw(x, 5, 4, cell(world::RELAY_OFF, 1)); // input +x
    w.tickSignals();
    for (int x = 1; x <= 3; ++x) EXPECT_EQ(w.getBlock(x, 5, 0).id, world::RELAY_ON) << x;
    EXPECT_EQ(w.getBlock(14, 5, 4).id, world::RELAY_ON);
    EXPECT_EQ(w.getBlock(13, 5, 4).id, world::RELAY_OFF);
    w.tickSignals();
    EXPECT_EQ(w.getBlock(13, 5, 4).id, world::RELAY_ON);
    EXPECT_EQ(w.getBlock(12, 5, 4).id, world::RELAY_OFF);

    // Column order, not array order: a relay further along x but lower down, fed through a dust
    // column by a relay higher up, still follows in the same pass.
    World v;
    v.setBlock(0, 20, 0, cell(TORCH));
    v.setBlockRaw(1, 20, 0, cell(world::RELAY_OFF, 3)); // output (2, 20, 0)
    for (int y = 20; y >= 6; --y) v.setBlockRaw(2, y, 0, cell(DUST));
    v.setBlockRaw(3, 6, 0, cell(world::RELAY_OFF, 3)); // input (2, 6, 0)
    v.tickSignals();
    EXPECT_EQ(v.getBlock(2, 6, 0), cell(DUST, 1));
    EXPECT_EQ(v.getBlock(3, 6, 0).id, world::RELAY_ON);
}

TEST_F(TickTest, PropagateSignalRaisesOnlyAndLeavesTheStart) {
    World w;
    for (int x = 0; x < 20; ++x) w.setBlockRaw(x, 3, 3, cell(DUST, 0x50));
    w.setBlockRaw(5, 3, 3, cell(DUST, 0x50 | 12)); // already above what arrives
    w.setBlockRaw(0, 4, 3, cell(DUST, 0));         // above the start: +y reaches it
    w.propagateSignal({0, 3, 3}, 0);
    w.propagateSignal({0, 3, 3}, -5);
    EXPECT_EQ(w.getBlock(1, 3, 3), cell(DUST, 0x50));

    w.propagateSignal({0, 3, 3}, 15);
    EXPECT_EQ(w.getBlock(1, 3, 3), cell(DUST, 0x50 | 14));
    EXPECT_EQ(w.getBlock(4, 3, 3), cell(DUST, 0x50 | 11));
    EXPECT_EQ(w.getBlock(5, 3, 3), cell(DUST, 0x50 | 12)); // kept, and not passed on
    EXPECT_EQ(w.getBlock(6, 3, 3), cell(DUST, 0x50));
    EXPECT_EQ(w.getBlock(0, 4, 3), cell(DUST, 14));
    EXPECT_EQ(w.getBlock(0, 3, 3), cell(DUST, 0x50 | 13)); // back from (1,3,3) / (0,4,3)

    // A start power beyond what dust holds spreads as 16 would: 15 next to the start.
    World big, slow;
    for (World* x : {&big, &slow})
        for (int i = 0; i < 20; ++i) x->setBlockRaw(i, 3, 3, cell(DUST, 0xF0));
    big.propagateSignal({0, 3, 3}, 1000);
    reference::propagateSignal(slow, {0, 3, 3}, 1000);
    EXPECT_EQ(big.getBlock(1, 3, 3), cell(DUST, 0xFF));
    EXPECT_EQ(big.getBlock(2, 3, 3), cell(DUST, 0xF0 | 14));
    EXPECT_EQ(big.getBlock(0, 3, 3), cell(DUST, 0xF0 | 14));
    expectSameWorld(big, slow);
}

// --- Idle worlds and bookkeeping ---

TEST_F(TickTest, WorldWithoutTickedIdsIsUnchanged) {
    World w;
    w.generateStartArea();
    for (int x = -20; x < 20; x += 3) {
        w.setBlockRaw(x, 61, 5, cell(DUST, 7));
        w.setBlock(x, 62, 5, cell(TORCH));
        w.setBlockRaw(x, 61, -9, cell(GLASS));
    }
    w.settleSignalChanges(world::SIGNAL_CELLS_PER_TICK); // the dust's power from the torches
    EXPECT_EQ(w.getBlock(-20, 61, 5), cell(DUST, 15, w.getBlock(-20, 61, 5).light));
    for (auto& [key, chunk] : w.chunks()) {
        chunk->dirty = false;
        chunk->unsaved = false;
    }
    std::map<std::pair<int, int>, std::vector<Block>> before;
    for (auto& [key, chunk] : w.chunks()) before[{key.cx, key.cz}] = chunk->blocks.toVector();
    for (int t = 0; t < 3; ++t) w.tick();
    ASSERT_EQ(w.chunks().size(), before.size());
    for (auto& [key, chunk] : w.chunks()) {
        SCOPED_TRACE(testing::Message() << key.cx << "," << key.cz);
        EXPECT_FALSE(chunk->dirty);
        EXPECT_FALSE(chunk->unsaved);
        const auto& cells = before[{key.cx, key.cz}];
        EXPECT_TRUE(cells == chunk->blocks.toVector());
    }
}

TEST_F(TickTest, TickedCountIsExactOnEveryWritePath) {
    World w;
    world::ChunkIo io;
    io.load = [](int32_t cx, int32_t, world::Chunk& chunk) {
        if (cx != 5) return false;
        // A loader fills the array directly, as the chunk files do.
        for (int i = 0; i < world::CHUNK_VOLUME; i += 7)
            chunk.blocks.writableCell(i) = cell(uint16_t(90 + i % 15), uint8_t(i));
        return true;
    };
    w.setChunkIo(io);
    world::Chunk& loaded = *w.getOrCreateChunk(5, 0);
    EXPECT_GT(loaded.tickedCount(), 0);
    EXPECT_EQ(loaded.tickedCount(), countTicked(loaded));

    world::Chunk& c = *w.getOrCreateChunk(0, 0);
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(c.tickedCount(), countTicked(c));
    };
    c.setBlock(1, 1, 1, cell(world::RELAY_OFF));
    check("set relay");
    c.setBlock(1, 1, 1, cell(world::RELAY_ON));
    check("relay over relay");
    c.setBlock(1, 1, 1, cell(STONE));
    check("stone over relay");
    c.setBlock(16, 1, 1, cell(world::FLUID_RUNNY));
    c.setBlock(1, 384, 1, cell(world::FLUID_RUNNY));
    c.setBlock(-1, 1, 1, cell(world::FLUID_RUNNY));
    check("out of range");
    c.setAt(world::chunkIndex(2, 2, 2), cell(world::FLUID_VISCOUS));
    check("setAt");
    w.setBlockRaw(3, 3, 3, cell(world::FLUID_RUNNY));
    w.setBlock(4, 3, 3, cell(world::RELAY_ON));
    check("world writes");
    w.setBlock(3, 3, 3, cell(89)); // glowstone over fluid, with its light update
    check("glowstone over fluid");
    w.setBlock(2, 2, 2, Block{});
    check("air over fluid");
    for (int i = 0; i < world::CHUNK_VOLUME; i += 5) c.blocks.writableCell(i) = cell(world::FLUID_RUNNY);
    c.recount();
    check("recount");
    EXPECT_GT(c.tickedCount(), world::CHUNK_VOLUME / 6);
}

// --- Differential: fast tick against the full scan ---

// Random cells of every kind the tick reads, dense at chunk borders, with dust lines that carry
// signals through relays. Sealed: a 4 x 4 chunk box of stone (walls and a ceiling at y = 41) holds
// the viscous fluid, which otherwise floods every open cell it can reach (each cell of a falling
// column spreads sideways again); two far chunks get runny cells only, up to the top layer, and
// spread into chunks created during the ticks. Open: everything anywhere, flooding included.
void buildRandomWorld(World& w, uint32_t seed, bool sealed) {
    std::mt19937 rng(seed);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int cx = -2; cx < 2; ++cx) {
        for (int cz = -2; cz < 2; ++cz) {
            auto chunk = w.getOrCreateChunk(cx, cz);
            const int floor = pick(0, 12);
            for (int x = 0; x < 16; ++x)
                for (int z = 0; z < 16; ++z) {
                    if (pick(0, 9) == 0) continue; // a hole
                    chunk->setBlock(x, floor, z, cell(pick(0, 6) == 0 ? GLASS : STONE));
                }
        }
    }
    if (sealed) {
        for (int a = -32; a < 32; ++a)
            for (int y = 0; y <= 41; ++y) {
                for (int edge : {-32, 31}) {
                    w.setBlockRaw(edge, y, a, cell(STONE));
                    w.setBlockRaw(a, y, edge, cell(STONE));
                }
            }
        for (int x = -32; x < 32; ++x)
            for (int z = -32; z < 32; ++z) w.setBlockRaw(x, 41, z, cell(STONE));
    }
    auto coord = [&]() {
        // Near the inner borders (-16, 0, 16) more often than not; inside the walls when sealed.
        const int c =
            pick(-2, 1) * 16 + (pick(0, 1) ? pick(0, 15) : (pick(0, 1) ? pick(0, 1) : pick(14, 15)));
        return sealed ? std::clamp(c, -31, 30) : c;
    };
    auto randomPos = [&]() {
        int y = sealed ? pick(0, 40)
                       : (pick(0, 4) == 0 ? (pick(0, 1) ? pick(0, 2) : pick(380, 383)) : pick(0, 30));
        return glm::ivec3(coord(), y, coord());
    };
    const int cells = pick(150, 400);
    for (int i = 0; i < cells; ++i) {
        const glm::ivec3 p = randomPos();
        const int kind = pick(0, 9);
        const uint8_t state = uint8_t(pick(0, 255));
        if (kind <= 2)
            w.setBlockRaw(p, cell(world::FLUID_RUNNY, pick(0, 1) ? uint8_t(pick(0, 7)) : state));
        else if (kind <= 4)
            w.setBlockRaw(p, cell(world::FLUID_VISCOUS, pick(0, 1) ? uint8_t(pick(0, 3)) : state));
        else if (kind <= 6)
            w.setBlockRaw(
                p, cell(pick(0, 1) ? world::RELAY_OFF : world::RELAY_ON, state, uint8_t(pick(0, 255))));
        else if (kind == 7)
            w.setBlockRaw(p, cell(DUST, state));
        else if (kind == 8)
            w.setBlock(p, cell(TORCH));
        else
            w.setBlockRaw(p, cell(pick(0, 1) ? LEAF : STONE));
    }
    for (int line = 0; line < 12; ++line) {
        glm::ivec3 p = randomPos();
        p.y = pick(14, 40);
        const bool alongX = pick(0, 1) != 0;
        const int step = pick(0, 1) ? 1 : -1;
        const int length = pick(5, 30);
        for (int i = 0; i < length; ++i) {
            glm::ivec3 q = p + (alongX ? glm::ivec3(i * step, 0, 0) : glm::ivec3(0, 0, i * step));
            if (sealed && (std::clamp(q.x, -31, 30) != q.x || std::clamp(q.z, -31, 30) != q.z)) break;
            const int what = pick(0, 9);
            if (what == 0)
                w.setBlockRaw(q, cell(world::RELAY_OFF, uint8_t(pick(0, 3))));
            else if (what == 1)
                w.setBlock(q, cell(TORCH));
            else
                w.setBlockRaw(q, cell(DUST, uint8_t(pick(0, 1) ? 0 : pick(0, 255))));
        }
    }
    if (sealed) {
        for (auto [cx, cz] : {std::pair{7, -5}, std::pair{-6, 3}}) {
            for (int i = 0; i < 40; ++i) {
                const int lx = pick(0, 1) ? pick(0, 15) : (pick(0, 1) ? 0 : 15);
                const int lz = pick(0, 1) ? pick(0, 15) : (pick(0, 1) ? 0 : 15);
                const int y = pick(0, 2) == 0 ? pick(378, 383) : pick(0, 20);
                w.setBlockRaw(cx * 16 + lx, y, cz * 16 + lz, cell(world::FLUID_RUNNY, uint8_t(pick(0, 255))));
            }
        }
    }
}

// Saved chunks on every side of the random world's box and of its far chunks: stone ground with
// open cells, glass and runny fluid of their own near the shared borders.
world::ChunkIo savedNeighbours(uint32_t seed) {
    worldtest::MemoryFiles files;
    std::mt19937 rng(seed);
    auto save = [&](int cx, int cz) {
        if (files.files->count({cx, cz})) return;
        auto& cells = files.at(cx, cz);
        const int ground = int(rng() % 30);
        std::fill(cells.begin(), cells.begin() + world::CHUNK_LAYER * (ground + 1), cell(STONE));
        for (int k = 0; k < 200; ++k) {
            const int lx = rng() % 2 ? int(rng() % 16) : (rng() % 2 ? 0 : 15);
            const int lz = rng() % 2 ? int(rng() % 16) : (rng() % 2 ? 0 : 15);
            const int y = int(rng() % uint32_t(ground + 2));
            const uint32_t what = uint32_t(rng() % 8);
            cells[size_t(world::chunkIndex(lx, y, lz))] =
                what == 0 ? cell(world::FLUID_RUNNY, uint8_t(3 + rng() % 5))
                          : (what < 6 ? Block{} : cell(GLASS));
        }
    };
    for (int cx = -3; cx <= 2; ++cx)
        for (int cz = -3; cz <= 2; ++cz)
            if (cx < -2 || cx > 1 || cz < -2 || cz > 1) save(cx, cz);
    for (auto [fx, fz] : {std::pair{7, -5}, std::pair{-6, 3}})
        for (int dx = -1; dx <= 1; ++dx)
            for (int dz = -1; dz <= 1; ++dz)
                if (dx != 0 || dz != 0) save(fx + dx, fz + dz);
    return files.io();
}

TEST_F(TickTest, FastTickMatchesTheFullScanOnRandomWorlds) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        World fast, slow;
        if (seed > 2) {
            fast.setChunkIo(savedNeighbours(seed));
            slow.setChunkIo(savedNeighbours(seed));
        }
        buildRandomWorld(fast, seed, true);
        buildRandomWorld(slow, seed, true);
        const size_t chunksAtStart = fast.chunks().size();
        for (int t = 0; t < 100; ++t) {
            fast.tick();
            reference::tick(slow);
            if (t % 25 == 24) {
                SCOPED_TRACE(testing::Message() << "after tick " << t + 1);
                expectSameWorld(fast, slow);
                if (HasFailure()) return;
            }
        }
        // Runny fluid at the far chunks' borders created chunks or loaded saved ones during the ticks
        // (in both worlds).
        EXPECT_GT(fast.chunks().size(), chunksAtStart);
    }
}

// What another game needs to follow this world: the tick's recorded changes, applied in order with
// World::setBlock (which also lights them) to a copy that never ticks, give the same ids and states.
TEST_F(TickTest, RecordedTickChangesReplayedWithSetBlockGiveTheSameCells) {
    for (uint32_t seed : {21u, 22u, 23u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        World ticked, copy;
        if (seed == 23) {
            ticked.setChunkIo(savedNeighbours(seed));
            copy.setChunkIo(savedNeighbours(seed));
        }
        buildRandomWorld(ticked, seed, seed != 22);
        buildRandomWorld(copy, seed, seed != 22);
        std::vector<world::CellWrite> log;
        size_t changes = 0;
        ticked.recordWrites(&log);
        for (int t = 0; t < 40; ++t) {
            log.clear();
            ticked.tick();
            changes += log.size();
            for (const world::CellWrite& c : log)
                copy.setBlock(c.x, c.y, c.z, Block{c.block.id, 0, c.block.state});
        }
        ticked.recordWrites(nullptr);
        EXPECT_GT(changes, 500u) << "the worlds flow and switch";
        for (const auto& [key, chunk] : ticked.chunks()) {
            const world::Chunk* other = copy.findChunk(key.cx, key.cz);
            ASSERT_NE(other, nullptr) << "chunk " << key.cx << "," << key.cz;
            for (int i = 0; i < world::CHUNK_VOLUME; ++i) {
                const Block a = chunk->blocks[i], b = other->blocks[i];
                if (a.id == b.id && a.state == b.state) continue;
                FAIL() << "chunk " << key.cx << "," << key.cz << " cell local (" << (i & 15) << ","
                       << (i >> 8) << "," << ((i >> 4) & 15) << "): id/state " << a.id << "/" << int(a.state)
                       << " ticked, " << b.id << "/" << int(b.state) << " replayed";
            }
        }
    }
}

TEST_F(TickTest, FastTickMatchesTheFullScanWhileViscousFluidFloods) {
    for (uint32_t seed : {11u, 12u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        World fast, slow;
        buildRandomWorld(fast, seed, false);
        buildRandomWorld(slow, seed, false);
        for (int t = 0; t < 20; ++t) {
            fast.tick();
            reference::tick(slow);
        }
        expectSameWorld(fast, slow);
    }
}

} // namespace
