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
    }
}

TEST(SkyColour, DayFactorIsZeroAtMidnightOneAtNoonAndLinearBetween) {
    // Known points of the day, worked out by hand: a quarter day from noon is half the light.
    struct Row {
        float timeOfDay, day;
    };
    for (const Row& row : {Row{0.0f, 0.0f}, Row{0.125f, 0.25f}, Row{0.25f, 0.5f}, Row{0.375f, 0.75f},
                           Row{0.5f, 1.0f}, Row{0.625f, 0.75f}, Row{0.75f, 0.5f}, Row{0.875f, 0.25f}}) {
        SCOPED_TRACE(row.timeOfDay);
        EXPECT_FLOAT_EQ(render::dayFactor(row.timeOfDay), row.day);
        // The sky blends the two colours by that same factor, channel by channel.
        const glm::vec3 sky = render::skyColour(row.timeOfDay);
        EXPECT_NEAR(sky.b, 0.09f + (1.0f - 0.09f) * row.day, 1e-6f);
        EXPECT_NEAR(sky.r, 0.02f + (0.5f - 0.02f) * row.day, 1e-6f);
    }
    EXPECT_NEAR(render::dayFactor(0.99999994f), 0.0f, 1e-6f);
}

} // namespace
