// Mob spawning and the per-step mob systems (wander, gravity, movement).
// Main thread, in the engine's fixed step; reads and writes only the registry's mob components.
#pragma once

#include <cstdint>

#include <glm/vec3.hpp>

#include "world/entities/components.h"
#include "world/entities/registry.h"

namespace world {

/// Creates a mob of kind `type` at `position`: zero velocity, zero AI state, health 20 for kinds
/// 2 and 3 and 10 for every other kind. Returns the new entity.
Entity spawnMob(Registry& registry, int32_t type, const glm::vec3& position);

/// Wander step for every entity with position, velocity and AI: counts the timer down, draws a new
/// direction and wait from mobRandom() when it reaches 0, and sets the horizontal walk velocity.
void updateMobAI(Registry& registry, float dt);

/// One mob step: updateMobAI, then gravity on every velocity (capped at -40), then movement of
/// every entity with position and velocity, resting on the plane y = 0.
void updateMobs(Registry& registry, float dt);

} // namespace world
