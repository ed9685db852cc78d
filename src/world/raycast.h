// Block ray cast: the first non-air cell along a ray (flowing fluid looked through), by voxel grid
// traversal.
// Main thread (player input); reads cells through World::getBlock and changes nothing.
#pragma once

#include <glm/vec3.hpp>

#include "world/world.h"

namespace world {

/// Result of raycastBlock; block, normal and distance mean something only when hit is true.
struct RaycastHit {
    bool hit = false;
    glm::ivec3 block{0};
    glm::ivec3 normal{0};  // face through which the ray entered the hit cell
    float distance = 0.0f; // ray length at which it entered the hit cell
};

/// Visits the cells the ray passes through, in order, and stops at the first one whose id is not 0,
/// passing through flowing fluid cells (runny or viscous fluid that is not a source), and from an
/// origin inside a fluid through every cell of that fluid.
/// The cell holding the origin is never tested. On an exact tie of boundary crossings z is stepped
/// before y and x, and y before x. A direction shorter than 0.001 or a reach of 0 gives no hit.
RaycastHit raycastBlock(glm::vec3 origin, glm::vec3 direction, float maxDistance, const World& world);

} // namespace world
