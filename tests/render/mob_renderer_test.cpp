// The mob model's placement and light, without a GL context: the model's forward axis turns onto the
// walking direction, and the light follows the cell's sky and block light with the day.
#include <gtest/gtest.h>

#include <cmath>

#include <glm/vec4.hpp>

#include "render/mob_renderer.h"

namespace {

TEST(MobModel, FacesItsWalkingDirection) {
    const glm::vec3 at(4.0f, 61.0f, -3.0f);
    struct Row {
        glm::vec3 direction;
        glm::vec3 forward; // where the model's +x ends up
    };
    const float h = std::sqrt(0.5f);
    const Row rows[] = {
        {{1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
        {{0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}},
        {{-1.0f, 0.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}},
        {{0.0f, 0.0f, -1.0f}, {0.0f, 0.0f, -1.0f}},
        {{h, 0.0f, -h}, {h, 0.0f, -h}},
        {{-2.0f, 0.0f, 2.0f}, {-h, 0.0f, h}},
        {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}}, // standing still: the model's own forward
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.direction.x << " " << row.direction.z);
        const glm::mat4 model = render::mobModelMatrix(at, row.direction);
        const glm::vec4 forward = model * glm::vec4(1.0f, 0.0f, 0.0f, 0.0f);
        EXPECT_NEAR(forward.x, row.forward.x, 1e-5f);
        EXPECT_NEAR(forward.y, 0.0f, 1e-6f);
        EXPECT_NEAR(forward.z, row.forward.z, 1e-5f);
        const glm::vec4 feet = model * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        EXPECT_EQ(glm::vec3(feet), at);
        const glm::vec4 up = model * glm::vec4(0.0f, 1.0f, 0.0f, 0.0f);
        EXPECT_NEAR(up.y, 1.0f, 1e-6f);
    }
}

TEST(MobModel, LitByItsCellLikeTheTerrain) {
    world::World w;
    struct Row {
        uint8_t sky, block;
        float timeOfDay;
        float light;
    };
    const Row rows[] = {
        {15, 0, 0.5f, 1.0f},  // noon in the open
        {15, 0, 0.25f, 0.5f}, // morning: half the day factor
        {15, 0, 0.0f, 0.05f}, // midnight: the floor
        {15, 12, 0.0f, 0.8f}, // a torch nearby at night
        {6, 3, 0.5f, 0.4f},   // in shade at noon
        {0, 0, 0.5f, 0.05f},  // buried in the dark
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << int(row.sky) << " " << int(row.block) << " " << row.timeOfDay);
        world::Block air;
        air.setSkyLight(row.sky);
        air.setBlockLight(row.block);
        w.setBlockRaw(2, 61, 2, air); // the cell of the body's middle for feet at y 61
        EXPECT_NEAR(render::mobLight(w, glm::vec3(2.5f, 61.0f, 2.5f), row.timeOfDay), row.light, 1e-6f);
    }
}

} // namespace
