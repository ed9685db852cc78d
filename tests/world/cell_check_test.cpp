// The load check of a chunk's cells: what each block can hold, the repair of a bad chunk (unknown
// cells kept whole), the game's own ground passing untouched, dust power settled once its chunk joins
// the world, and an unknown block in play (drawn, collided with, left alone by the tick). In memory.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "world/block_registry.h"
#include "world/box_collision.h"
#include "world/cell_check.h"
#include "world/chunk_stream.h"
#include "world/mesher.h"
#include "world/raycast.h"
#include "world/terrain_generator.h"
#include "world/world.h"

using world::Block;
using world::Chunk;

namespace {

constexpr uint16_t STONE = 1, OAK_LOG = 17, GLASS = 20, GLOWSTONE = 89, UNKNOWN = 5000;

class CellCheckTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        testing::internal::CaptureStdout();
        world::BlockRegistry::instance().reset();
        world::loadBuiltinBlockTables(world::BlockRegistry::instance());
        testing::internal::GetCapturedStdout();
    }

    // Flat ground lit as the streamer lights it: cells the game writes.
    static std::unique_ptr<Chunk> litFlatChunk(int32_t cx = 0, int32_t cz = 0) {
        auto chunk = std::make_unique<Chunk>(cx, cz);
        world::generateFlatChunk(*chunk);
        world::lightLoneChunk(*chunk);
        return chunk;
    }
    static bool sameCells(const Chunk& a, const Chunk& b) { return a.blocks.sameCells(b.blocks); }
};

TEST_F(CellCheckTest, WhatEachBlockCanHold) {
    struct Row {
        const char* name;
        uint16_t id;
        uint8_t light, state;
        bool lightOk;
        uint8_t repairedState;
    };
    const Row rows[] = {
        {"plain stone", STONE, 0x00, 0x00, true, 0x00},
        {"stone half slab, sloped, along x", STONE, 0x00, 0x5B, true, 0x5B},
        {"stone with axis 3", STONE, 0x00, 0xC8, true, 0x08},
        {"a log along z", OAK_LOG, 0x00, 0x80, true, 0x80},
        {"stone in sky light", STONE, 0x10, 0x00, false, 0x00},
        {"stone holding block light", STONE, 0x01, 0x00, false, 0x00},
        {"glowstone at its own level", GLOWSTONE, 0x0F, 0x00, true, 0x00},
        {"glowstone in sky light", GLOWSTONE, 0x1F, 0x00, false, 0x00},
        {"glass in full light", GLASS, 0xFF, 0x00, true, 0x00},
        {"air in full light", 0, 0xFF, 0x00, true, 0x00},
        {"air with a state", 0, 0xF0, 0x21, true, 0x00},
        {"runny water beyond level 7", world::FLUID_RUNNY, 0xF0, 0xF3, true, 0x03},
        {"viscous fluid at level 7", world::FLUID_VISCOUS, 0x0F, 0x07, true, 0x07},
        {"still water with a state", world::STILL_WATER, 0xF0, 0x02, true, 0x00},
        {"relay with bits beyond its facing", world::RELAY_OFF, 0xF0, 0xFE, true, 0x02},
        {"torch with a state", world::REDSTONE_TORCH, 0xFF, 0x01, true, 0x00},
        {"dust with every bit set", world::REDSTONE_DUST, 0xF0, 0xFF, true, 0xFF},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(world::lightAllowed(row.id, row.light), row.lightOk);
        EXPECT_EQ(world::repairedState(row.id, row.state), row.repairedState);
        EXPECT_EQ(world::stateAllowed(row.id, row.state), row.state == row.repairedState);
    }
}

TEST_F(CellCheckTest, ABadChunkIsRepairedAndItsUnknownCellsKeptWhole) {
    auto chunk = litFlatChunk();
    const std::vector<std::pair<int, Block>> unknown = {{world::chunkIndex(1, 30, 1), {UNKNOWN, 0x37, 0x99}},
                                                        {world::chunkIndex(2, 70, 2), {UNKNOWN, 0xFF, 0xFF}},
                                                        {world::chunkIndex(3, 61, 9), {UNKNOWN + 1, 0, 0}}};
    for (const auto& [i, cell] : unknown) chunk->blocks.writableCell(size_t(i)) = cell;
    chunk->blocks.writableCell(size_t(world::chunkIndex(5, 20, 5))) = Block{STONE, 0xFF, 0x00}; // light
    chunk->blocks.writableCell(size_t(world::chunkIndex(6, 40, 6))) = Block{STONE, 0x00, 0xC0}; // state
    chunk->blocks.writableCell(size_t(world::chunkIndex(7, 90, 7))) =
        Block{0, 0x00, 0x00}; // dark air: a hole
    chunk->blocks.writableCell(size_t(world::chunkIndex(8, 62, 8))) = Block{world::FLUID_RUNNY, 0xF0, 0x0F};
    chunk->recount();

    const world::CellCheckReport report = world::checkLoadedCells(*chunk);
    EXPECT_EQ(report.unknownCells, 3);
    EXPECT_EQ(report.unknownIds, 2);
    EXPECT_EQ(report.lightRepaired, 1);
    EXPECT_EQ(report.stateRepaired, 2);
    EXPECT_EQ(report.signalsToSettle, 0);
    for (const auto& [i, cell] : unknown) EXPECT_EQ(chunk->blocks[size_t(i)], cell) << "cell " << i;
    EXPECT_EQ(chunk->getBlock(5, 20, 5), (Block{STONE, 0, 0}));
    EXPECT_EQ(chunk->getBlock(6, 40, 6), (Block{STONE, 0, 0}));
    EXPECT_EQ(chunk->getBlock(8, 62, 8).state, 7);
    // The light was worked out again for the whole chunk: the dark air in the open sky is lit.
    EXPECT_EQ(chunk->getBlock(7, 90, 7).skyLight(), 15);
    EXPECT_EQ(chunk->getBlock(4, 61, 4).skyLight(), 15);
    EXPECT_EQ(chunk->getBlock(4, 60, 4).light, 0);

    // What is left is sound: a second check finds nothing but the unknown cells.
    world::CellCheckReport again = world::checkLoadedCells(*chunk);
    EXPECT_FALSE(again.repaired());
    EXPECT_EQ(again.unknownCells, 3);
}

TEST_F(CellCheckTest, TheGamesOwnGroundPassesUntouched) {
    struct Row {
        const char* name;
        std::unique_ptr<Chunk> chunk;
    };
    std::vector<Row> rows;
    rows.push_back({"flat ground", litFlatChunk()});
    for (int32_t cx : {0, 7, -19}) {
        auto chunk = std::make_unique<Chunk>(cx, 3 * cx);
        world::WorldGenerator::terrain(20260104).generate(*chunk);
        rows.push_back({"terrain", std::move(chunk)});
    }
    // A torch with its dust line and a lit relay whose output dust it powers, lit and powered as the
    // tick leaves them, and a glowstone in the ground.
    {
        world::World w;
        auto made = litFlatChunk();
        w.insertChunk(std::shared_ptr<Chunk>(std::move(made)));
        w.setBlock(4, 61, 4, Block{world::REDSTONE_TORCH, 0, 0});
        for (int x = 5; x <= 9; ++x) w.setBlock(x, 61, 4, Block{world::REDSTONE_DUST, 0, 0});
        w.setBlock(7, 61, 8, Block{world::RELAY_OFF, 0, 3});
        w.setBlock(6, 61, 8, Block{world::REDSTONE_TORCH, 0, 0});
        w.setBlock(8, 61, 8, Block{world::REDSTONE_DUST, 0, 0});
        w.setBlock(9, 55, 9, Block{GLOWSTONE, 0, 0});
        for (int i = 0; i < 5; ++i) w.tick();
        ASSERT_EQ(w.getBlock(7, 61, 8).id, world::RELAY_ON);
        ASSERT_EQ(w.getBlock(8, 61, 8).state & 15, 15);
        ASSERT_EQ(w.getBlock(9, 61, 4).state & 15, 11);
        auto copy = std::make_unique<Chunk>(0, 0, *w.findChunk(0, 0));
        rows.push_back({"signals and emitters", std::move(copy)});
    }
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Chunk before(row.chunk->position.x, row.chunk->position.z, *row.chunk);
        const world::CellCheckReport report = world::checkLoadedCells(*row.chunk);
        EXPECT_FALSE(report.anything()) << report.lightRepaired << " light, " << report.stateRepaired
                                        << " states, " << report.signalsToSettle << " dust";
        EXPECT_TRUE(sameCells(before, *row.chunk));
    }
}

TEST_F(CellCheckTest, DustWhosePowerItsSourcesDoNotGiveIsSettledWhenItsChunkJoinsTheWorld) {
    // A torch at x 4 and dust from x 5 to 9, saved with powers no source gives: too strong at the
    // end of the line, dead at its start; and dust at the chunk's border, whose power may come from
    // the chunk beside it, left as it is.
    auto chunk = litFlatChunk();
    chunk->setBlock(4, 61, 4, Block{world::REDSTONE_TORCH, 0xF0, 0});
    const int saved[] = {0, 14, 15, 15, 15};
    for (int x = 5; x <= 9; ++x)
        chunk->setBlock(x, 61, 4, Block{world::REDSTONE_DUST, 0xF0, uint8_t(saved[x - 5])});
    chunk->setBlock(15, 61, 12, Block{world::REDSTONE_DUST, 0xF0, 9});
    chunk->setBlock(14, 61, 12, Block{world::REDSTONE_DUST, 0xF0, 8});

    const world::CellCheckReport report = world::checkLoadedCells(*chunk);
    EXPECT_EQ(report.signalsToSettle, 4) << "x 5, 7, 8 and 9; x 6 is one below its neighbour at 15";
    EXPECT_EQ(int(chunk->unsettledSignals.size()), report.signalsToSettle);

    world::World w;
    ASSERT_TRUE(w.insertChunk(std::shared_ptr<Chunk>(std::move(chunk))));
    EXPECT_EQ(w.pendingSignalChanges().size(), 4u);
    EXPECT_TRUE(w.findChunk(0, 0)->unsettledSignals.empty());
    w.tick();
    for (int x = 5; x <= 9; ++x) EXPECT_EQ(w.getBlock(x, 61, 4).state & 15, 20 - x) << "x " << x;
    EXPECT_EQ(w.getBlock(15, 61, 12).state & 15, 9) << "the border's dust waits for its neighbour";
    EXPECT_EQ(w.getBlock(14, 61, 12).state & 15, 8);
}

TEST_F(CellCheckTest, AnUnknownBlockInPlayIsASolidOpaqueCubeNothingReplaces) {
    world::World w;
    w.insertChunk(std::shared_ptr<Chunk>(litFlatChunk()));
    for (int32_t cx = -1; cx <= 1; ++cx)
        for (int32_t cz = -1; cz <= 1; ++cz)
            if (cx != 0 || cz != 0) w.insertChunk(std::shared_ptr<Chunk>(litFlatChunk(cx, cz)));
    const Block unknown{UNKNOWN, 0x5A, 0xC3};
    w.setBlockRaw(3, 61, 3, unknown);
    w.setBlockRaw(15, 61, 15, unknown); // on a corner of the chunk: its neighbours mesh it too
    // Runny water poured onto it, a torch beside it.
    w.setBlock(3, 62, 3, Block{world::FLUID_RUNNY, 0, 0});
    w.setBlock(4, 61, 3, Block{world::REDSTONE_TORCH, 0, 0});
    for (int i = 0; i < 20; ++i) w.tick();
    // Its id and state stay (its light byte is the world's light, like any opaque cell's).
    EXPECT_EQ(w.getBlock(3, 61, 3).id, unknown.id) << "the tick flows around it, never over it";
    EXPECT_EQ(w.getBlock(3, 61, 3).state, unknown.state);

    // Drawn: the chunks that show it mesh without trouble, its faces with the unknown tile.
    for (int32_t cx : {0, 1})
        for (int32_t cz : {0, 1}) {
            const world::ChunkMeshes meshes =
                world::meshChunk(world::takeMeshSnapshot(*w.findChunk(cx, cz), w));
            EXPECT_FALSE(meshes.opaque.empty());
        }
    // Collided with: a box falling through the water onto it stops on its top.
    const world::BoxExtent box{{-0.3f, 0.0f, -0.3f}, {0.3f, 1.8f, 0.3f}};
    glm::vec3 feet{3.5f, 66.0f, 3.5f};
    EXPECT_TRUE(world::sweepBoxAxis(w, feet, 1, -10.0f, box));
    EXPECT_NEAR(feet.y, 62.0f, 2 * world::BOX_CONTACT_EPSILON);
    // Hit by the view ray, but nobody can remove it.
    const world::RaycastHit hit = world::raycastBlock({15.5f, 63.5f, 15.5f}, {0.0f, -1.0f, 0.0f}, 5.0f, w);
    EXPECT_TRUE(hit.hit);
    EXPECT_EQ(hit.block, glm::ivec3(15, 61, 15));
    EXPECT_TRUE(world::BlockRegistry::instance().isUnbreakable(UNKNOWN));
}

} // namespace
