// The roads from a position to cells and chunks over extreme floats: the clamped cell conversion, the
// ray cast and the box collision each end, and whatever cell they give lies inside the world's limits.
// Single-threaded, in memory; a call that did not end would show as this test's timeout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "world/block_registry.h"
#include "world/box_collision.h"
#include "world/raycast.h"
#include "world/world.h"
#include "world/world_limits.h"

namespace {

using world::WORLD_BORDER_BLOCKS;
using world::WORLD_BORDER_CHUNKS;

constexpr float INF = std::numeric_limits<float>::infinity();
const float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float B = float(WORLD_BORDER_BLOCKS);

// Values a damaged file, a runaway sum or a hostile peer can produce, and the edges of the limits.
const std::vector<float> EXTREMES = {NaN,
                                     INF,
                                     -INF,
                                     std::numeric_limits<float>::max(),
                                     -std::numeric_limits<float>::max(),
                                     3e9f,
                                     -3e9f,
                                     1e9f,
                                     -1e10f,
                                     16777216.0f,
                                     B,
                                     -B,
                                     std::nextafter(B, 0.0f),
                                     -B - 0.5f,
                                     B + 0.5f,
                                     1e-40f,
                                     -0.0f,
                                     0.5f,
                                     61.5f,
                                     383.99f,
                                     -1.0f};

std::string show(float v) {
    return std::to_string(v);
}

bool cellInside(glm::ivec3 c) {
    return c.x >= -WORLD_BORDER_BLOCKS && c.x < WORLD_BORDER_BLOCKS && c.z >= -WORLD_BORDER_BLOCKS &&
           c.z < WORLD_BORDER_BLOCKS && c.y >= 0 && c.y < world::CHUNK_HEIGHT;
}

// Ground at the origin and at both corners of the border, so that rays and boxes find cells there.
class WorldLimits : public testing::Test {
  protected:
    void SetUp() override {
        world::BlockRegistry::instance().loadFromString(world::BUILTIN_BLOCK_TABLE);
        const int32_t last = WORLD_BORDER_CHUNKS - 1;
        for (world::ChunkKey key :
             std::vector<world::ChunkKey>{{0, 0}, {-1, -1}, {last, last}, {-last - 1, -last - 1}})
            w.getOrCreateChunk(key.cx, key.cz)->fillLayers(0, 61, world::Block{1, 0, 0});
    }
    world::World w;
};

} // namespace

TEST_F(WorldLimits, CellAndChunkCoordinatesStayInRangeAndAreFloorInside) {
    for (float v : EXTREMES) {
        SCOPED_TRACE(show(v));
        const int32_t c = world::cellCoord(v);
        EXPECT_GE(c, -WORLD_BORDER_BLOCKS - 1);
        EXPECT_LE(c, WORLD_BORDER_BLOCKS + 1);
        if (v >= -B - 1.0f && v < B + 1.0f) {
            EXPECT_EQ(c, int32_t(std::floor(v)));
        }
        for (float other : EXTREMES) {
            const world::ChunkKey key = world::chunkAt(v, other);
            EXPECT_GE(key.cx, -WORLD_BORDER_CHUNKS - 1);
            EXPECT_LE(key.cx, WORLD_BORDER_CHUNKS);
            EXPECT_GE(key.cz, -WORLD_BORDER_CHUNKS - 1);
            EXPECT_LE(key.cz, WORLD_BORDER_CHUNKS);
        }
        const glm::vec3 held = world::clampIntoLimits({v, v, v}, {1.0f, 2.0f, 3.0f});
        EXPECT_TRUE(world::positionInsideLimits(held)) << held.x << " " << held.y << " " << held.z;
        EXPECT_EQ(world::positionInsideLimits({v, 70.0f, 0.0f}), std::isfinite(v) && v >= -B && v < B);
    }
    EXPECT_EQ(world::cellCoord(NaN), 0);
    EXPECT_TRUE(world::chunkInsideLimits({WORLD_BORDER_CHUNKS - 1, -WORLD_BORDER_CHUNKS}));
    EXPECT_FALSE(world::chunkInsideLimits({WORLD_BORDER_CHUNKS, 0}));
    EXPECT_FALSE(world::chunkInsideLimits({0, -WORLD_BORDER_CHUNKS - 1}));
}

TEST_F(WorldLimits, RayCastsEndAndHitOnlyCellsInsideTheLimits) {
    const std::vector<glm::vec3> directions = {{1, 0, 0},   {-1, 0, 0},      {0, -1, 0},        {0, 1, 0},
                                               {0, 0, 1},   {1, -1, 1},      {-1, -0.1f, -1},   {NaN, 0, 0},
                                               {INF, 1, 0}, {1e-30f, -1, 0}, {3e38f, -3e38f, 0}};
    const std::vector<float> reaches = {5.0f, 0.0f, -1.0f, NaN, INF, 1e30f, 2.0f * B};
    size_t hits = 0;
    for (float x : EXTREMES)
        for (float y : {NaN, INF, 80.0f, 61.5f, 1e6f, -1e6f, 400.0f, -10.0f})
            for (const glm::vec3& d : directions)
                for (float reach : reaches) {
                    const world::RaycastHit hit = world::raycastBlock({x, y, x}, d, reach, w);
                    if (!hit.hit) continue;
                    ++hits;
                    SCOPED_TRACE(show(x) + " " + show(y) + " reach " + show(reach));
                    EXPECT_TRUE(cellInside(hit.block))
                        << hit.block.x << " " << hit.block.y << " " << hit.block.z;
                    EXPECT_LE(hit.distance, reach);
                    EXPECT_TRUE(world::positionInsideLimits({x, y, x}));
                }
    EXPECT_GT(hits, 0u); // the table reaches the ground at the origin and at the border
    // A long ray along the border's last row walks to the border and no farther.
    const world::RaycastHit along = world::raycastBlock({B - 0.5f, 200.0f, 0.5f}, {1, 0, 0}, 1e30f, w);
    EXPECT_FALSE(along.hit);
    EXPECT_EQ(world::raycastCrossingBound(5.0f), 18);
    EXPECT_EQ(world::raycastCrossingBound(NaN), 0);
    EXPECT_LE(world::raycastCrossingBound(INF), 3 * (2 * WORLD_BORDER_BLOCKS + 600));
}

TEST_F(WorldLimits, BoxTestsAndSweepsEndForAnyPositionAndMove) {
    const world::BoxExtent box{{-0.3f, 0.0f, -0.3f}, {0.3f, 1.8f, 0.3f}};
    const std::vector<float> deltas = {NaN, INF, -INF, 1e30f, -1e9f, 0.5f, -70.0f, 0.0f};
    for (float x : EXTREMES)
        for (float y : {NaN, INF, 61.0f, 1e6f, -1e6f, 30.0f})
            for (int axis = 0; axis < 3; ++axis)
                for (float delta : deltas) {
                    SCOPED_TRACE(show(x) + " " + show(y) + " axis " + std::to_string(axis) + " by " +
                                 show(delta));
                    glm::vec3 feet{x, y, x};
                    const glm::vec3 before = feet;
                    world::boxOverlapsBlocking(w, feet, box);
                    world::boxOnLoadedColumns(w, feet, box);
                    const bool stopped = world::sweepBoxAxis(w, feet, axis, delta, box);
                    if (delta != 0.0f && (!std::isfinite(delta) || !std::isfinite(before[axis]))) {
                        EXPECT_TRUE(stopped); // nowhere to go: stays as it was, bit for bit
                        EXPECT_EQ(std::memcmp(&feet, &before, sizeof feet), 0);
                    }
                    glm::vec3 lifted = before;
                    world::liftBoxOutOfCells(w, lifted, box);
                }
    // At the border the sweeps work as at the origin: flush against the ground, then sliding on it.
    glm::vec3 atOrigin{0.5f, 70.0f, 0.5f};
    EXPECT_TRUE(world::sweepBoxAxis(w, atOrigin, 1, -20.0f, box));
    glm::vec3 feet{B - 1.5f, 70.0f, B - 1.5f};
    EXPECT_TRUE(world::sweepBoxAxis(w, feet, 1, -20.0f, box));
    EXPECT_EQ(feet.y, atOrigin.y);
    EXPECT_FALSE(world::boxOverlapsBlocking(w, feet, box));
    EXPECT_FALSE(world::sweepBoxAxis(w, feet, 0, 0.7f, box));
    EXPECT_FALSE(world::sweepBoxAxis(w, feet, 2, -0.7f, box));
}
