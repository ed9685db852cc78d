// Block ray cast: hits, faces, distances, the tie order and the cases without a hit.
// Single-threaded, in memory.
#include <gtest/gtest.h>

#include "world/raycast.h"
#include "world/world.h"

using world::Block;
using world::raycastBlock;
using world::World;

namespace {

// Flat ground at level 60 under (0, 0) and its neighbours, as the start area has it.
class RaycastTest : public testing::Test {
  protected:
    void SetUp() override {
        for (int cx = -1; cx <= 0; ++cx)
            for (int cz = -1; cz <= 0; ++cz) w.getOrCreateChunk(cx, cz)->fillLayers(0, 60, Block{1, 0, 0});
    }
    World w;
};

TEST_F(RaycastTest, StraightDownOntoTheGround) {
    auto hit = raycastBlock({0.5f, 62.5f, 0.5f}, {0.0f, -1.0f, 0.0f}, 5.0f, w);
    ASSERT_TRUE(hit.hit);
    EXPECT_EQ(hit.block, glm::ivec3(0, 60, 0));
    EXPECT_EQ(hit.normal, glm::ivec3(0, 1, 0));
    EXPECT_FLOAT_EQ(hit.distance, 1.5f);
    // The direction's length does not matter.
    auto scaled = raycastBlock({0.5f, 62.5f, 0.5f}, {0.0f, -30.0f, 0.0f}, 5.0f, w);
    EXPECT_EQ(scaled.block, hit.block);
    EXPECT_FLOAT_EQ(scaled.distance, 1.5f);
}

TEST_F(RaycastTest, NoHit) {
    struct Case {
        const char* name;
        glm::vec3 origin, direction;
        float reach;
    };
    const Case cases[] = {
        {"zero direction", {0.5f, 62.5f, 0.5f}, {0, 0, 0}, 5.0f},
        {"tiny direction", {0.5f, 62.5f, 0.5f}, {0, -0.0005f, 0}, 5.0f},
        {"zero reach", {0.5f, 62.5f, 0.5f}, {0, -1, 0}, 0.0f},
        {"negative reach", {0.5f, 62.5f, 0.5f}, {0, -1, 0}, -1.0f},
        {"open sky", {0.5f, 62.5f, 0.5f}, {0.2f, 1, 0.1f}, 5.0f},
        {"ground beyond reach", {0.5f, 70.5f, 0.5f}, {0, -1, 0}, 5.0f},
        {"just short", {0.5f, 62.5f, 0.5f}, {0, -1, 0}, 1.49f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(raycastBlock(c.origin, c.direction, c.reach, w).hit);
    }
    // Entered exactly at the reach: still tested.
    EXPECT_TRUE(raycastBlock({0.5f, 62.5f, 0.5f}, {0, -1, 0}, 1.5f, w).hit);
}

TEST_F(RaycastTest, OriginInsideASolidIsNotTested) {
    w.setBlockRaw(0, 62, 0, Block{1, 0, 0});
    auto hit = raycastBlock({0.5f, 62.5f, 0.5f}, {0, -1, 0}, 5.0f, w);
    ASSERT_TRUE(hit.hit);
    EXPECT_EQ(hit.block, glm::ivec3(0, 60, 0));
    // Any non-zero id stops the ray, also ones the table does not define.
    w.setBlockRaw(0, 61, 0, Block{300, 0, 0});
    EXPECT_EQ(raycastBlock({0.5f, 62.5f, 0.5f}, {0, -1, 0}, 5.0f, w).block, glm::ivec3(0, 61, 0));
}

TEST_F(RaycastTest, TiesStepYBeforeXAndZBeforeBoth) {
    // From (0.5, 0.5, 0.5) along (1, 1, 0) x and y crossings coincide: y goes first, so the ray
    // enters (0, 1, 0) from below before (1, 1, 0).
    World air;
    air.setBlockRaw(0, 1, 0, Block{1, 0, 0});
    air.setBlockRaw(1, 0, 0, Block{1, 0, 0});
    auto hit = raycastBlock({0.5f, 0.5f, 0.5f}, {1, 1, 0}, 5.0f, air);
    ASSERT_TRUE(hit.hit);
    EXPECT_EQ(hit.block, glm::ivec3(0, 1, 0));
    EXPECT_EQ(hit.normal, glm::ivec3(0, -1, 0));
    EXPECT_NEAR(hit.distance, 0.70710677f, 1e-6f);

    World zFirst;
    zFirst.setBlockRaw(0, 0, 1, Block{1, 0, 0});
    zFirst.setBlockRaw(0, 1, 0, Block{1, 0, 0});
    zFirst.setBlockRaw(1, 0, 0, Block{1, 0, 0});
    auto z = raycastBlock({0.5f, 0.5f, 0.5f}, {1, 1, 1}, 5.0f, zFirst);
    EXPECT_EQ(z.block, glm::ivec3(0, 0, 1));
    EXPECT_EQ(z.normal, glm::ivec3(0, 0, -1));
}

TEST_F(RaycastTest, NegativeOriginStartsInCellMinusOne) {
    // From -0.5 along +x the first crossing is into cell 0 after half a block.
    World line;
    line.setBlockRaw(-1, 70, 0, Block{1, 0, 0}); // the origin's own cell: never tested
    line.setBlockRaw(0, 70, 0, Block{1, 0, 0});
    auto hit = raycastBlock({-0.5f, 70.5f, 0.5f}, {1, 0, 0}, 5.0f, line);
    ASSERT_TRUE(hit.hit);
    EXPECT_EQ(hit.block, glm::ivec3(0, 70, 0));
    EXPECT_EQ(hit.normal, glm::ivec3(-1, 0, 0));
    EXPECT_FLOAT_EQ(hit.distance, 0.5f);
    // Going the other way from -0.5 the first cell entered is -2.
    line.setBlockRaw(-2, 70, 0, Block{1, 0, 0});
    auto back = raycastBlock({-0.5f, 70.5f, 0.5f}, {-1, 0, 0}, 5.0f, line);
    EXPECT_EQ(back.block, glm::ivec3(-2, 70, 0));
    EXPECT_EQ(back.normal, glm::ivec3(1, 0, 0));
    EXPECT_FLOAT_EQ(back.distance, 0.5f);
}

} // namespace

namespace {

// Flowing fluid is looked through; sources (runny or viscous at level 0, still water and lava) are
// hit like any block, so a player can take a source back and build in a stream.
TEST_F(RaycastTest, FlowingFluidIsPassedAndSourcesAreHit) {
    struct Case {
        const char* name;
        Block cell;
        bool hit;
    } cases[] = {
        {"runny source", Block{world::FLUID_RUNNY, 0, 0}, true},
        {"runny level 3", Block{world::FLUID_RUNNY, 0, 3}, false},
        {"runny level 7", Block{world::FLUID_RUNNY, 0, 7}, false},
        {"viscous source", Block{world::FLUID_VISCOUS, 0, 0}, true},
        {"viscous level 1", Block{world::FLUID_VISCOUS, 0, 1}, false},
        {"still water", Block{world::STILL_WATER, 0, 0}, true},
        {"still lava", Block{world::STILL_LAVA, 0, 0}, true},
        {"dust", Block{world::REDSTONE_DUST, 0, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.setBlockRaw(0, 61, 0, c.cell);
        auto hit = raycastBlock({0.5f, 62.5f, 0.5f}, {0.0f, -1.0f, 0.0f}, 5.0f, w);
        ASSERT_TRUE(hit.hit);
        EXPECT_EQ(hit.block, c.hit ? glm::ivec3(0, 61, 0) : glm::ivec3(0, 60, 0));
        EXPECT_FLOAT_EQ(hit.distance, c.hit ? 0.5f : 1.5f);
    }
    // From inside water the ray passes the water around it, but still stops at lava.
    for (int y = 61; y <= 63; ++y) w.setBlockRaw(0, y, 0, Block{world::STILL_WATER, 0, 0});
    auto swimming = raycastBlock({0.5f, 63.5f, 0.5f}, {0.0f, -1.0f, 0.0f}, 5.0f, w);
    EXPECT_EQ(swimming.block, glm::ivec3(0, 60, 0));
    w.setBlockRaw(0, 61, 0, Block{world::STILL_LAVA, 0, 0});
    EXPECT_EQ(raycastBlock({0.5f, 63.5f, 0.5f}, {0.0f, -1.0f, 0.0f}, 5.0f, w).block, glm::ivec3(0, 61, 0));
}

} // namespace
