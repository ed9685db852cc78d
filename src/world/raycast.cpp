// Block ray cast: voxel grid traversal from the origin's cell, one lookup per boundary crossing.
// Main thread; reads the world only, allocates nothing.
#include "world/raycast.h"

#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

namespace world {

RaycastHit raycastBlock(glm::vec3 origin, glm::vec3 direction, float maxDistance, const World& world) {
    RaycastHit result;
    if (glm::length(direction) < 0.001f) return result;
    const glm::vec3 d = glm::normalize(direction);
    glm::ivec3 cell{int(std::floor(origin.x)), int(std::floor(origin.y)), int(std::floor(origin.z))};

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

    for (;;) {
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
        if (t > maxDistance) return result;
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
}

} // namespace world
