// Axis-aligned boxes against the world's cells: overlap tests and axis sweeps that stop flush against
// the first opaque layer. Used by the mobs; pure functions over a World, main thread (like the World).
#pragma once

#include <cstdint>

#include <glm/vec3.hpp>

#include "world/world.h"

namespace world {

/// A box face this close to a cell face touches it without overlapping.
inline constexpr float BOX_CONTACT_EPSILON = 1e-3f;

/// A box relative to its reference point (the feet: the middle of the bottom face).
struct BoxExtent {
    glm::vec3 min;
    glm::vec3 max;
};

/// True for cells a box collides with: opaque cells, and everything below y = 0.
bool blocksBox(const World& world, int32_t x, int32_t y, int32_t z);

/// True when the box at `feet` overlaps a cell that blocksBox by more than the contact tolerance.
bool boxOverlapsBlocking(const World& world, glm::vec3 feet, const BoxExtent& box);

/// Moves `feet` along `axis` (0 x, 1 y, 2 z) by `delta`, stopping flush against the first blocking
/// layer the box sweeps into. Cells the box already overlaps are ignored, so a buried box can move
/// out. Horizontal moves also stop at the border of a column whose chunk is not loaded: nothing walks
/// off the loaded world. Returns true when the move was stopped.
bool sweepBoxAxis(const World& world, glm::vec3& feet, int axis, float delta, const BoxExtent& box);

/// True when every column the box covers belongs to a loaded chunk.
bool boxOnLoadedColumns(const World& world, glm::vec3 feet, const BoxExtent& box);

/// Lifts the box cell by cell until it overlaps no blocking cell (or reaches the top of the world).
void liftBoxOutOfCells(const World& world, glm::vec3& feet, const BoxExtent& box);

} // namespace world
