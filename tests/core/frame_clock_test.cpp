// The loop's time arithmetic: fixed steps with their carried remainder and the day-cycle phase.
#include "core/logic/frame_clock.h"

#include <gtest/gtest.h>

using core::advanceTimeOfDay;
using core::runFixedSteps;

TEST(FixedSteps, ASlowFirstFrameRunsEveryDueStep) {
    float accumulator = 0.0f;
    int calls = 0;
    int steps = runFixedSteps(accumulator, 2.0f, [&] { ++calls; });
    // 2 s is 40 steps of 0.05 s; float rounding may leave the fortieth just short, never more than 40.
    EXPECT_EQ(steps, calls);
    EXPECT_GE(steps, 39);
    EXPECT_LE(steps, 40);
    EXPECT_GE(accumulator, 0.0f);
    EXPECT_LT(accumulator, core::FIXED_STEP_SECONDS);
    EXPECT_NEAR(float(steps) * 0.05f + accumulator, 2.0f, 1e-4f);
}

TEST(FixedSteps, RemaindersCarryOverBetweenFrames) {
    struct Row {
        float dt;
        int steps;
    };
    // Accumulator: 0.03, 0.06 -> step, 0.04, 0.07 -> step, 0.06 -> step, 0.01, 0.11 -> two steps.
    const Row rows[] = {{0.03f, 0}, {0.03f, 1}, {0.03f, 0}, {0.03f, 1}, {0.04f, 1}, {0.0f, 0}, {0.1f, 2}};
    float accumulator = 0.0f;
    float total = 0.0f;
    int allSteps = 0;
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        int steps = runFixedSteps(accumulator, rows[i].dt, [] {});
        EXPECT_EQ(steps, rows[i].steps);
        total += rows[i].dt;
        allSteps += steps;
        EXPECT_NEAR(float(allSteps) * 0.05f + accumulator, total, 1e-5f);
    }
}

TEST(FixedSteps, NoStepBelowTheStepLength) {
    float accumulator = 0.0f;
    EXPECT_EQ(runFixedSteps(accumulator, 0.049f, [] {}), 0);
    EXPECT_FLOAT_EQ(accumulator, 0.049f);
}

TEST(DayCycle, PhaseAdvancesAndIsReducedOnlyAboveOne) {
    EXPECT_FLOAT_EQ(advanceTimeOfDay(0.0f, 1.0f), 0.01f);
    EXPECT_FLOAT_EQ(advanceTimeOfDay(0.5f, 50.0f), 1.0f); // exactly 1.0 stays for this frame
    EXPECT_NEAR(advanceTimeOfDay(1.0f, 1.0f), 0.01f, 1e-6f); // above 1: one subtraction
    EXPECT_NEAR(advanceTimeOfDay(0.99f, 2.0f), 0.01f, 1e-6f);
    EXPECT_NEAR(advanceTimeOfDay(0.0f, 250.0f), 1.5f, 1e-5f); // reduced once only
}
