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
/// Any input ends: an origin outside the world's limits (world_limits.h), a direction or reach that is
/// not finite gives no hit, and the walk stops where the ray leaves the world, so a hit cell always
/// lies inside the limits and at most raycastCrossingBound(maxDistance) cells are looked at.
RaycastHit raycastBlock(glm::vec3 origin, glm::vec3 direction, float maxDistance, const World& world);

/// The most boundary crossings raycastBlock walks for a reach: each axis crosses at most reach + 1
/// boundaries of a unit grid, and no ray crosses more than the world is wide.
int raycastCrossingBound(float maxDistance);

} // namespace world
