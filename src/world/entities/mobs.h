// Mob spawning and the per-step mob systems (wander, gravity, movement). Main thread, fixed step.
#pragma once

#include <cstdint>

#include <glm/vec3.hpp>

#include "world/entities/registry.h"

namespace world {

Entity spawnMob(Registry& registry, int32_t type, const glm::vec3& position);
void updateMobAI(Registry& registry, float dt);
void updateMobs(Registry& registry, float dt);

} // namespace world
