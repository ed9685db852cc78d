// The world's limits and the clamped position-to-cell conversion. Pure functions; any thread.
#include "world/world_limits.h"

#include <algorithm>
#include <cmath>

namespace world {

namespace {
constexpr float BORDER = float(WORLD_BORDER_BLOCKS);
// The last float below the border: positions inside keep x < border after a clamp.
const float INSIDE_BORDER = std::nextafter(BORDER, 0.0f);

float clampComponent(float v, float lo, float hi, float fallback) {
    if (std::isnan(v)) return fallback;
    return std::clamp(v, lo, hi);
}
} // namespace

bool positionInsideLimits(glm::vec3 p) {
    // Written so that NaN fails every comparison.
    return p.x >= -BORDER && p.x < BORDER && p.z >= -BORDER && p.z < BORDER && p.y >= WORLD_FLOOR_Y &&
           p.y <= WORLD_CEILING_Y;
}

glm::vec3 clampIntoLimits(glm::vec3 p, glm::vec3 fallback) {
    return {clampComponent(p.x, -BORDER, INSIDE_BORDER, fallback.x),
            clampComponent(p.y, WORLD_FLOOR_Y, WORLD_CEILING_Y, fallback.y),
            clampComponent(p.z, -BORDER, INSIDE_BORDER, fallback.z)};
}

bool chunkInsideLimits(ChunkKey key) {
    return key.cx >= -WORLD_BORDER_CHUNKS && key.cx < WORLD_BORDER_CHUNKS && key.cz >= -WORLD_BORDER_CHUNKS &&
           key.cz < WORLD_BORDER_CHUNKS;
}

int32_t cellCoord(float v) {
    if (std::isnan(v)) return 0;
    return int32_t(std::floor(std::clamp(v, -BORDER - 1.0f, BORDER + 1.0f)));
}

} // namespace world
