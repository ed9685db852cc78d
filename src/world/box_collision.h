// Axis-aligned boxes against the world's cells: overlap tests and axis sweeps that stop flush against
// the first solid cell (BlockRegistry::solidHeight: full blocks, relay slabs; fluids, dust and torches
// let a box through). Used by the mobs and the player (each with its rules); pure functions over a
// World, main thread (like the World).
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

/// What stops a box besides solid cells.
struct CollisionRules {
    bool floorBelowZero = true; // every cell below y = 0 blocks
    bool stopAtUnloaded = true; // horizontal moves stop at the border of a column whose chunk is not loaded
};
/// The mobs': nothing falls out of the world or walks off its loaded part.
inline constexpr CollisionRules MOB_RULES{true, true};

/// True for cells a box collides with: solid cells (a slab's lower half included), and with
/// `floorBelowZero` everything below y = 0.
bool blocksBox(const World& world, int32_t x, int32_t y, int32_t z, const CollisionRules& rules = MOB_RULES);

/// True when the box at `feet` overlaps a cell that blocksBox by more than the contact tolerance.
bool boxOverlapsBlocking(const World& world, glm::vec3 feet, const BoxExtent& box,
                         const CollisionRules& rules = MOB_RULES);

/// Moves `feet` along `axis` (0 x, 1 y, 2 z) by `delta`, stopping flush against the first blocking
/// cell box the box sweeps into (a slab's top at half the cell). Cells the box already overlaps are ignored,
/// so a buried box can move out. With `stopAtUnloaded`, horizontal moves also stop at the border of a column
/// whose chunk is not loaded. Returns true when the move was stopped.
bool sweepBoxAxis(const World& world, glm::vec3& feet, int axis, float delta, const BoxExtent& box,
                  const CollisionRules& rules = MOB_RULES);

/// True when every column the box covers belongs to a loaded chunk.
bool boxOnLoadedColumns(const World& world, glm::vec3 feet, const BoxExtent& box);

/// Lifts the box cell by cell until it overlaps no blocking cell (or reaches the top of the world).
void liftBoxOutOfCells(const World& world, glm::vec3& feet, const BoxExtent& box);

} // namespace world
