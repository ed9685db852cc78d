// Mob spawning and the per-step mob systems (wander, gravity, movement with terrain collision).
// Main thread, in the engine's fixed step; reads the World's cells, writes the registry's mob components.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "world/box_collision.h"
#include "world/entities/components.h"
#include "world/entities/registry.h"
#include "world/entities/sample_random.h"
#include "world/world.h"

namespace world {

/// A mob's body for collision, relative to its position (the middle of its feet).
inline constexpr BoxExtent MOB_BOX{{-0.3f, 0.0f, -0.3f}, {0.3f, 0.9f, 0.3f}};
/// Take-off speed of a mob's hop onto a one-block step: peaks 1.25 blocks up under gravity 16.
inline constexpr float MOB_JUMP_SPEED = 6.3245554f;

/// Creates a mob of kind `type` at `position`: zero velocity, zero AI state, health 20 for kinds
/// 2 and 3 and 10 for every other kind. Returns the new entity.
Entity spawnMob(Registry& registry, int32_t type, const glm::vec3& position);

/// True when a mob standing at `feet` is frozen: a chunk under its box is not loaded, so there is no
/// ground to stand on or walk over. A frozen mob is not simulated (no wander draw, no gravity, no
/// movement) until its ground is loaded again.
bool mobFrozen(const World& world, glm::vec3 feet);

/// Wander step for every entity with position, velocity and AI: counts the timer down, draws a new
/// direction and wait from `random` when it reaches 0, and sets the horizontal walk velocity. The
/// caller keeps the generator with the mobs (never seeded by the game, so each run draws the same).
void updateMobAI(Registry& registry, SampleRandom& random, float dt);

/// One mob step: updateMobAI, then gravity on every velocity (capped at -40), then movement of
/// every entity with position and velocity: its MOB_BOX collides with opaque cells and the ground
/// below y = 0 axis by axis (y, x, z) and stays on loaded chunks; a walker blocked on the ground hops.
/// Frozen mobs (mobFrozen) take part in none of the three.
void updateMobs(Registry& registry, const World& world, SampleRandom& random, float dt);

/// A mob as a viewer sees it: its entity id, where it stands (the middle of its feet) and the
/// horizontal way it faces (zero length when it faces nowhere in particular; drawn as +x).
struct MobView {
    uint32_t id = 0;
    glm::vec3 position{0.0f};
    glm::vec3 facing{0.0f};
};

/// Every entity with position and velocity, in the registry's order. It faces its wander direction
/// where one is drawn, else the way it moves.
std::vector<MobView> mobViews(Registry& registry);

} // namespace world
