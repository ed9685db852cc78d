// Block ray cast: voxel grid traversal from the origin's cell, one lookup per boundary crossing.
// Main thread; reads the world only, allocates nothing.
#include "world/raycast.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

#include "world/world_limits.h"

namespace world {

namespace {

// Widest walk any ray can take inside the limits: across the border and the whole height.
constexpr float WIDEST_WALK_BLOCKS = 2.0f * float(WORLD_BORDER_BLOCKS) + (WORLD_CEILING_Y - WORLD_FLOOR_Y);

bool finite(glm::vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Whether the ray, now in `cell` and moving along `d`, can still reach a cell that may hold a block:
// outside the border or the layers on an axis it moves away on, it never comes back.
bool canStillHit(glm::ivec3 cell, glm::vec3 d) {
    if (cell.x < -WORLD_BORDER_BLOCKS || cell.x >= WORLD_BORDER_BLOCKS || cell.z < -WORLD_BORDER_BLOCKS ||
        cell.z >= WORLD_BORDER_BLOCKS)
        return false; // the origin lies inside, so the ray is on its way out
    if (cell.y < 0 && !(d.y > 0.0f)) return false;
    if (cell.y >= CHUNK_HEIGHT && !(d.y < 0.0f)) return false;
    return true;
}

} // namespace

int raycastCrossingBound(float maxDistance) {
    const float reach = std::clamp(maxDistance, 0.0f, WIDEST_WALK_BLOCKS); // NaN stays NaN
    if (!(reach > 0.0f)) return 0;
    return 3 * (int(std::ceil(reach)) + 1);
}

RaycastHit raycastBlock(glm::vec3 origin, glm::vec3 direction, float maxDistance, const World& world) {
    RaycastHit result;
    // Positions and views come from outside too (a player file, a joiner): only a finite ray from a
    // place the world can hold is walked.
    if (!positionInsideLimits(origin) || !finite(direction) || !std::isfinite(maxDistance)) return result;
    if (glm::length(direction) < 0.001f) return result;
    const glm::vec3 d = glm::normalize(direction);
    glm::ivec3 cell{cellCoord(origin.x), cellCoord(origin.y), cellCoord(origin.z)};

    glm::ivec3 step;
    glm::vec3 tDelta, tMax;
    for (int a = 0; a < 3; ++a) {
        step[a] = d[a] < 0.0f ? -1 : 1;
        tDelta[a] = d[a] == 0.0f ? std::numeric_limits<float>::infinity() : std::fabs(1.0f / d[a]);
        float toBoundary = d[a] < 0.0f ? origin[a] - float(cell[a]) : float(cell[a]) + 1.0f - origin[a];
        // 0 * infinity would be NaN for an axis the ray never crosses
        tMax[a] = d[a] == 0.0f ? std::numeric_limits<float>::infinity() : toBoundary * tDelta[a];
    }
    if (!(maxDistance > 0.0f)) return result;
    // From inside a fluid the ray passes through that fluid: a swimmer reaches the sea floor.
    const uint16_t medium = world.getBlock(cell.x, cell.y, cell.z).id;
    const bool inFluid = isFluidId(medium);

    // The bound holds by the geometry already; counting makes it hold whatever rounding does.
    for (int crossings = raycastCrossingBound(maxDistance); crossings > 0; --crossings) {
        int axis;
        if (tMax.x < tMax.y && tMax.x < tMax.z)
            axis = 0;
        else if (tMax.y < tMax.z)
            axis = 1;
        else
            axis = 2;
        // Parallel to all other axes as well: nothing left to cross (only reachable with infinities).
        if (std::isinf(tMax[axis])) return result;
        cell[axis] += step[axis];
        float t = tMax[axis];
        tMax[axis] += tDelta[axis];
        if (t > maxDistance || !canStillHit(cell, d)) return result;
        const Block found = world.getBlock(cell.x, cell.y, cell.z);
        // Flowing fluid is looked through: a source can be taken back, and a block placed in a stream.
        if (found.id != 0 && !isFlowingFluid(found) && !(inFluid && sameFluid(found.id, medium))) {
            result.hit = true;
            result.block = cell;
            result.normal = glm::ivec3(0);
            result.normal[axis] = -step[axis];
            result.distance = t;
            return result;
        }
        if (!(t < maxDistance)) return result;
    }
    return result;
}

} // namespace world
