// Block ray cast against a plain march: over random rays through a field of scattered blocks, the grid
// traversal finds the cell that stepping along the ray in steps of a thousandth of a cell finds first,
// at the same distance, and misses where the march misses. Single-threaded, in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>

#include <glm/geometric.hpp>

#include "world/raycast.h"
#include "world/world.h"

namespace {

constexpr float STEP = 0.001f;

struct MarchHit {
    glm::ivec3 cell;
    float distance;
};

// The first non-air cell other than the origin's along the ray, within `reach`, by small steps.
std::optional<MarchHit> march(glm::vec3 origin, glm::vec3 direction, float reach, const world::World& w) {
    const glm::vec3 d = glm::normalize(direction);
    const glm::ivec3 start(glm::floor(origin));
    for (float t = 0.0f; t <= reach; t += STEP) {
        const glm::ivec3 cell(glm::floor(origin + d * t));
        if (cell != start && w.getBlock(cell.x, cell.y, cell.z).id != 0) return MarchHit{cell, t};
    }
    return std::nullopt;
}

// The length of the ray's piece inside `cell` (the slab method), 0 when it misses the cell.
float pieceInside(glm::vec3 origin, glm::vec3 direction, glm::ivec3 cell) {
    const glm::vec3 d = glm::normalize(direction);
    float enter = -1e30f, leave = 1e30f;
    for (int axis = 0; axis < 3; ++axis) {
        const float lo = float(cell[axis]), hi = lo + 1.0f;
        if (std::fabs(d[axis]) < 1e-9f) {
            if (origin[axis] < lo || origin[axis] > hi) return 0.0f;
            continue;
        }
        float t0 = (lo - origin[axis]) / d[axis], t1 = (hi - origin[axis]) / d[axis];
        if (t0 > t1) std::swap(t0, t1);
        enter = std::max(enter, t0);
        leave = std::min(leave, t1);
    }
    return std::max(0.0f, leave - enter);
}

TEST(RaycastMarch, TraversalFindsTheCellAndDistanceAFineMarchFinds) {
    world::World w;
    for (int cx = -1; cx <= 0; ++cx)
        for (int cz = -1; cz <= 0; ++cz) w.getOrCreateChunk(cx, cz);
    std::mt19937 rng(424242);
    std::uniform_int_distribution<int> coord(-14, 13);
    std::uniform_int_distribution<int> level(50, 70);
    for (int i = 0; i < 1500; ++i) w.setBlockRaw(coord(rng), level(rng), coord(rng), world::Block{1, 0, 0});

    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int agreed = 0, grazing = 0, hits = 0;
    for (int ray = 0; ray < 3000; ++ray) {
        const glm::vec3 origin(unit(rng) * 8.0f, 60.0f + unit(rng) * 8.0f, unit(rng) * 8.0f);
        glm::vec3 direction(unit(rng), unit(rng), unit(rng));
        if (glm::length(direction) < 0.05f) continue;
        const float reach = 2.0f + 6.0f * (unit(rng) + 1.0f) / 2.0f;
        const world::RaycastHit hit = world::raycastBlock(origin, direction, reach, w);
        const std::optional<MarchHit> expected = march(origin, direction, reach, w);
        SCOPED_TRACE(testing::Message() << "ray " << ray);
        if (hit.hit && expected && hit.block == expected->cell) {
            EXPECT_NEAR(hit.distance, expected->distance, 2.0f * STEP);
            ++agreed;
            ++hits;
            continue;
        }
        if (!hit.hit && !expected) {
            ++agreed;
            continue;
        }
        // They may part only where the ray clips a cell's corner for less than a step, so that the
        // march steps over it (or where the reach ends within a step of the cell).
        const glm::ivec3 missed = hit.hit ? hit.block : expected->cell;
        const bool clipped = pieceInside(origin, direction, missed) < 2.0f * STEP ||
                             (hit.hit && std::fabs(hit.distance - reach) < 2.0f * STEP);
        EXPECT_TRUE(clipped) << "traversal " << (hit.hit ? "hit" : "missed") << ", march "
                             << (expected ? "hit" : "missed") << " cell " << missed.x << "," << missed.y
                             << "," << missed.z;
        ++grazing;
    }
    EXPECT_GT(hits, 1000) << "the field must be dense enough for hits";
    EXPECT_LT(grazing, 30) << "grazing cases are rare";
    EXPECT_GT(agreed, 2900);
}

} // namespace
