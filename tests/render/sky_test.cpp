// The sky colour over the day: exact midday blue at noon, a dark night blue at midnight, no jumps in
// between, and brightness rising from midnight to noon and falling again.
#include <gtest/gtest.h>

#include <cmath>

#include "render/sky.h"

namespace {

float brightness(glm::vec3 c) {
    return c.r + c.g + c.b;
}

TEST(SkyColour, NoonIsTheMiddayBlueAndMidnightAtMostAThirdAsBright) {
    const glm::vec3 noon = render::skyColour(0.5f);
    EXPECT_EQ(noon.r, 0.5f);
    EXPECT_EQ(noon.g, 0.7f);
    EXPECT_EQ(noon.b, 1.0f);
    for (float midnight : {0.0f, 0.99999994f}) {
        SCOPED_TRACE(midnight);
        const glm::vec3 night = render::skyColour(midnight);
        EXPECT_LE(brightness(night), brightness(noon) / 3.0f);
        EXPECT_GT(night.b, night.r) << "a blue, not a grey";
        EXPECT_GT(night.b, night.g);
    }
}

TEST(SkyColour, FollowsTheDayFactorWithoutJumps) {
    // Sampled finely over a whole day: neighbours differ by little, and brightness rises until noon
    // and falls after it, like the terrain's sky light.
    constexpr int SAMPLES = 2000;
    float previous = brightness(render::skyColour(0.0f));
    for (int i = 1; i < SAMPLES; ++i) {
        const float t = float(i) / float(SAMPLES);
        const float b = brightness(render::skyColour(t));
        EXPECT_LT(std::fabs(b - previous), 0.01f) << t;
        if (t <= 0.5f)
            EXPECT_GE(b, previous) << t;
        else
            EXPECT_LE(b, previous) << t;
        previous = b;
        // The same blend the terrain gets: linear in the shader's day factor.
        const float day = 1.0f - std::fabs(t * 2.0f - 1.0f);
        EXPECT_FLOAT_EQ(render::dayFactor(t), day);
    }
}

} // namespace
