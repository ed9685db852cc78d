// Whether a player put down from a saved record can stand where the record says: decided once the
// ground under it has loaded, or given up on after a deadline. Pure logic over the world's cells.
// Main thread.
#pragma once

#include <glm/vec3.hpp>

#include "world/world.h"

namespace game {

/// How long a start waits for the ground under a saved position before the spawn rule applies.
inline constexpr float START_GROUND_DEADLINE_SECONDS = 10.0f;

enum class StartVerdict {
    Waiting,      ///< the columns under the box are not all loaded yet
    Stands,       ///< loaded, and the box is free: the player starts here
    Buried,       ///< loaded, and the box overlaps solid cells: no one could stand here
    GroundMissing ///< still not loaded after the deadline: the ground may never come
};

/// The verdict for the player's box (relative to the feet, EYE_HEIGHT_BLOCKS below `eye`) after
/// `waitedSeconds` of waiting.
StartVerdict judgeStartPosition(const world::World& world, glm::vec3 eye, glm::vec3 boxMin, glm::vec3 boxMax,
                                float waitedSeconds, float deadlineSeconds = START_GROUND_DEADLINE_SECONDS);

} // namespace game
