// Mob components: plain aggregates the mob systems read and write through registry views.
// Main thread only; copied byte for byte, no behaviour of their own.
#pragma once

#include <cstdint>
#include <type_traits>

#include <glm/vec3.hpp>

namespace world {

/// Position of the mob's reference point, in blocks (world coordinates, y up).
struct CPosition {
    float x;
    float y;
    float z;
};

/// Velocity in blocks per second.
struct CVelocity {
    float x;
    float y;
    float z;
};

/// Mob kind code; only read at spawn, where it picks the starting health.
struct CMobType {
    int32_t type;
};

/// Present and maximum hit points.
struct CHealth {
    float current;
    float max;
};

/// Wander state. Built without arguments every field is zero, so the first AI step draws at once.
struct CAI {
    int32_t state = 0;                     // a state word nothing reads or changes
    float timer = 0.0f;                    // seconds until the next wander direction is drawn
    glm::vec3 direction{0.0f, 0.0f, 0.0f}; // horizontal unit vector (y = 0) once drawn
};

static_assert(std::is_trivially_copyable_v<CPosition> && sizeof(CPosition) == 12);
static_assert(std::is_trivially_copyable_v<CVelocity> && sizeof(CVelocity) == 12);
static_assert(std::is_trivially_copyable_v<CMobType> && sizeof(CMobType) == 4);
static_assert(std::is_trivially_copyable_v<CHealth> && sizeof(CHealth) == 8);
static_assert(std::is_trivially_copyable_v<CAI> && sizeof(CAI) == 20);
static_assert(std::is_aggregate_v<CAI>);

} // namespace world
