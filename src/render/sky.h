// The sky's clear colour over the day: the world shader's day factor blends a night blue into the
// midday blue, so the sky darkens and brightens with the lit terrain. Pure functions, any thread.
#pragma once

#include <cmath>

#include <glm/vec3.hpp>

namespace render {

inline constexpr glm::vec3 NOON_SKY{0.5f, 0.7f, 1.0f};
inline constexpr glm::vec3 MIDNIGHT_SKY{0.02f, 0.03f, 0.09f};

/// The world fragment shader's day factor for a time of day in [0, 1): 0 at midnight, 1 at noon (0.5),
/// linear in between. Same float expression as the shader's.
inline float dayFactor(float timeOfDay) {
    return 1.0f - std::fabs(timeOfDay * 2.0f - 1.0f);
}

/// The clear colour at `timeOfDay`: exactly NOON_SKY at noon, MIDNIGHT_SKY at midnight.
inline glm::vec3 skyColour(float timeOfDay) {
    const float day = dayFactor(timeOfDay);
    // Weighted sum rather than night + (noon - night) * day: a factor of 1 then gives noon's exact values.
    return NOON_SKY * day + MIDNIGHT_SKY * (1.0f - day);
}

} // namespace render
