// Mob spawning and the three per-step passes: wander AI, gravity, movement with collision against the
// world's opaque cells. Main thread, once per fixed step; walks packed component arrays, reads the
// World's cells and allocates nothing (mobViews, for drawing and sending, builds its list).
#include "world/entities/mobs.h"

#include <cmath>

#include "world/box_collision.h"
#include "world/entities/sample_random.h"

namespace world {

namespace {

constexpr float GRAVITY = 16.0f;         // blocks per second squared
constexpr float FALL_SPEED_CAP = -40.0f; // blocks per second
constexpr float WALK_SPEED = 2.0f;       // blocks per second
constexpr float RAND_DIVISOR = 32767.0f; // 32767, not 32768: both ends of the range are reachable
constexpr float FULL_TURN = 6.2831855f;  // 2 pi as a 32-bit float
constexpr float WAIT_SPAN = 3.0f;
constexpr float WAIT_MIN = 2.0f;

} // namespace

Entity spawnMob(Registry& registry, int32_t type, const glm::vec3& position) {
    Entity mob = registry.create();
    registry.emplace<CPosition>(mob, position.x, position.y, position.z);
    registry.emplace<CVelocity>(mob, 0.0f, 0.0f, 0.0f);
    registry.emplace<CMobType>(mob, type);
    registry.emplace<CAI>(mob);
    const float health = (type == 2 || type == 3) ? 20.0f : 10.0f;
    registry.emplace<CHealth>(mob, health, health);
    return mob;
}

bool mobFrozen(const World& world, glm::vec3 feet) {
    return !boxOnLoadedColumns(world, feet, MOB_BOX);
}

namespace {

// The wander step; with a world, frozen mobs are left out.
void wander(Registry& registry, const World* world, SampleRandom& random, float dt) {
    registry.view<CPosition, CVelocity, CAI>().each([&](CPosition& position, CVelocity& velocity, CAI& ai) {
        if (world && mobFrozen(*world, glm::vec3(position.x, position.y, position.z))) return;
        ai.timer = ai.timer - dt;
        if (ai.timer <= 0.0f) {
            const float r = float(random.next());
            const float angle = r / RAND_DIVISOR * FULL_TURN;
            ai.direction = glm::vec3(std::cos(angle), 0.0f, std::sin(angle));
            const float r2 = float(random.next());
            ai.timer = r2 / RAND_DIVISOR * WAIT_SPAN + WAIT_MIN;
        }
        velocity.x = ai.direction.x * WALK_SPEED;
        velocity.z = ai.direction.z * WALK_SPEED;
    });
}

} // namespace

void updateMobAI(Registry& registry, SampleRandom& random, float dt) {
    wander(registry, nullptr, random, dt);
}

void updateMobs(Registry& registry, const World& world, SampleRandom& random, float dt) {
    wander(registry, &world, random, dt);
    registry.view<CVelocity>().each([&](Entity entity, CVelocity& velocity) {
        if (const CPosition* p = registry.tryGet<CPosition>(entity);
            p && mobFrozen(world, {p->x, p->y, p->z}))
            return;
        velocity.y = velocity.y - dt * GRAVITY;
        if (velocity.y < FALL_SPEED_CAP) velocity.y = FALL_SPEED_CAP;
    });
    registry.view<CPosition, CVelocity>().each([dt, &world](CPosition& position, CVelocity& velocity) {
        glm::vec3 feet(position.x, position.y, position.z);
        // Over ground that is not loaded there is nothing to stand on: the mob waits where it is.
        if (mobFrozen(world, feet)) return;
        // A block placed into a mob, or a spawn inside terrain, would leave it stuck: lift it out first.
        if (boxOverlapsBlocking(world, feet, MOB_BOX)) liftBoxOutOfCells(world, feet, MOB_BOX);
        // Vertical first, so the horizontal moves of this step already stand on the ground.
        const float dy = dt * velocity.y;
        bool grounded = false;
        if (sweepBoxAxis(world, feet, 1, dy, MOB_BOX)) {
            grounded = dy < 0.0f;
            velocity.y = 0.0f;
        }
        const float dx = dt * velocity.x;
        const float dz = dt * velocity.z;
        const bool blockedX = sweepBoxAxis(world, feet, 0, dx, MOB_BOX);
        const bool blockedZ = sweepBoxAxis(world, feet, 2, dz, MOB_BOX);
        // Walking into a one-block step: hop onto it when the body fits one block up; a higher wall
        // just stops the walk until the next wander draw turns the mob.
        if ((blockedX || blockedZ) && grounded) {
            const glm::vec3 raised =
                feet + glm::vec3(blockedX ? dx : 0.0f, 1.0f + BOX_CONTACT_EPSILON, blockedZ ? dz : 0.0f);
            // The edge of the loaded world is a wall too, not a step.
            if (!boxOverlapsBlocking(world, raised, MOB_BOX) && boxOnLoadedColumns(world, raised, MOB_BOX))
                velocity.y = MOB_JUMP_SPEED;
        }
        position.x = feet.x;
        position.y = feet.y;
        position.z = feet.z;
    });
}

std::vector<MobView> mobViews(Registry& registry) {
    std::vector<MobView> mobs;
    registry.view<CPosition, CVelocity>().each([&](Entity entity, CPosition& p, CVelocity& v) {
        glm::vec3 facing(v.x, 0.0f, v.z);
        if (const CAI* ai = registry.tryGet<CAI>(entity)) {
            if (ai->direction.x != 0.0f || ai->direction.z != 0.0f) facing = ai->direction;
        }
        mobs.push_back({uint32_t(entity), glm::vec3(p.x, p.y, p.z), facing});
    });
    return mobs;
}

} // namespace world
