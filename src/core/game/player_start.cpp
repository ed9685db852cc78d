// The start verdict for a saved position. Main thread; reads the world's cells.
#include "core/game/player_start.h"

#include "core/game/player.h"
#include "world/box_collision.h"

namespace game {

StartVerdict judgeStartPosition(const world::World& world, glm::vec3 eye, glm::vec3 boxMin, glm::vec3 boxMax,
                                float waitedSeconds, float deadlineSeconds) {
    const glm::vec3 feet = eye - glm::vec3(0.0f, EYE_HEIGHT_BLOCKS, 0.0f);
    if (!world::boxOnLoadedColumns(world, feet, world::BoxExtent{boxMin, boxMax}))
        return waitedSeconds >= deadlineSeconds ? StartVerdict::GroundMissing : StartVerdict::Waiting;
    return boxOverlapsSolid(world, feet, boxMin, boxMax) ? StartVerdict::Buried : StartVerdict::Stands;
}

} // namespace game
