// Mob spawning and the three per-step passes: wander AI, gravity, movement.
// Main thread, once per fixed step; walks packed component arrays and allocates nothing.
#include "world/entities/mobs.h"

#include <cmath>

#include "world/entities/sample_random.h"

namespace world {

namespace {

constexpr float GRAVITY = 16.0f;         // blocks per second squared
constexpr float FALL_SPEED_CAP = -40.0f; // blocks per second
constexpr float FLOOR_Y = 0.0f;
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

void updateMobAI(Registry& registry, float dt) {
    SampleRandom& random = mobRandom();
    // The position is not read; it only limits the walk to placed mobs.
    registry.view<CPosition, CVelocity, CAI>().each([&](CPosition&, CVelocity& velocity, CAI& ai) {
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

void updateMobs(Registry& registry, float dt) {
    updateMobAI(registry, dt);
    registry.view<CVelocity>().each([dt](CVelocity& velocity) {
        velocity.y = velocity.y - dt * GRAVITY;
        if (velocity.y < FALL_SPEED_CAP) velocity.y = FALL_SPEED_CAP;
    });
    registry.view<CPosition, CVelocity>().each([dt](CPosition& position, CVelocity& velocity) {
        position.x = position.x + dt * velocity.x;
        position.y = position.y + dt * velocity.y;
        position.z = position.z + dt * velocity.z;
        if (position.y < FLOOR_Y) {
            position.y = FLOOR_Y;
            velocity.y = 0.0f;
        }
    });
}

} // namespace world
