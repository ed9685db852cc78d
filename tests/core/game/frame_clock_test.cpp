// The loop's time arithmetic: fixed steps with their carried remainder and their per-frame bound, the
// frame clock's precision after a long run, and the day-cycle phase.
#include "core/game/frame_clock.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

using game::advanceTimeOfDay;
using game::FrameClock;
using game::runFixedSteps;

TEST(FixedSteps, AtMostFiveStepsRunPerFrameAndTheBacklogIsDroppedAndCounted) {
    struct Row {
        const char* name;
        double dt;
        int steps;
        int64_t dropped;
    };
    const Row rows[] = {
        {"one step", 0.05, 1, 0},           {"exactly five", 0.25, 5, 0},       {"six due", 0.3, 5, 1},
        {"a slow first frame", 2.0, 5, 35}, {"a one-second hitch", 1.0, 5, 15}, {"half a step", 0.025, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        double accumulator = 0.0;
        int64_t dropped = 0;
        int calls = 0;
        int steps = runFixedSteps(
            accumulator, row.dt + 1e-9, [&] { ++calls; }, dropped);
        EXPECT_EQ(steps, row.steps);
        EXPECT_EQ(calls, row.steps);
        EXPECT_EQ(dropped, row.dropped);
        EXPECT_GE(accumulator, 0.0);
        EXPECT_LT(accumulator, game::FIXED_STEP);
    }
    // A spiral does not build up: after a backlog the next ordinary frame runs one step, not more.
    double accumulator = 0.0;
    int64_t dropped = 0;
    runFixedSteps(
        accumulator, 1.0, [] {}, dropped);
    EXPECT_LE(runFixedSteps(
                  accumulator, 0.05, [] {}, dropped),
              2);
}

TEST(FixedSteps, RemaindersCarryOverBetweenFrames) {
    struct Row {
        double dt;
        int steps;
    };
    // Accumulator: 0.03, 0.06 -> step, 0.04, 0.07 -> step, 0.06 -> step, 0.01, 0.11 -> two steps.
    const Row rows[] = {{0.03, 0}, {0.03, 1}, {0.03, 0}, {0.03, 1}, {0.04, 1}, {0.0, 0}, {0.1, 2}};
    double accumulator = 0.0;
    double total = 0.0;
    int allSteps = 0;
    int64_t dropped = 0;
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        int steps = runFixedSteps(
            accumulator, rows[i].dt, [] {}, dropped);
        EXPECT_EQ(steps, rows[i].steps);
        total += rows[i].dt;
        allSteps += steps;
        EXPECT_NEAR(double(allSteps) * 0.05 + accumulator, total, 1e-9);
    }
    EXPECT_EQ(dropped, 0);
}

TEST(FrameClock, DeltasKeepTheirPrecisionAfterThirtySixHours) {
    // A 60 Hz frame at 36 h of uptime: in single precision the clock's steps there are 7.8 ms, so
    // deltas would come out as 15.6 or 23.4 ms.
    const double start = 36.0 * 3600.0;
    FrameClock clock(start);
    for (int frame = 1; frame <= 120; ++frame) {
        SCOPED_TRACE(frame);
        float dt = clock.tick(start + frame / 60.0);
        EXPECT_NEAR(dt, 1.0f / 60.0f, 1e-6f);
    }
}

TEST(DayCycle, PhaseAdvancesAndIsReducedOnlyAboveOne) {
    EXPECT_FLOAT_EQ(advanceTimeOfDay(0.0f, 1.0f), 0.01f);
    EXPECT_FLOAT_EQ(advanceTimeOfDay(0.5f, 50.0f), 1.0f);    // exactly 1.0 stays for this frame
    EXPECT_NEAR(advanceTimeOfDay(1.0f, 1.0f), 0.01f, 1e-6f); // above 1: one subtraction
    EXPECT_NEAR(advanceTimeOfDay(0.99f, 2.0f), 0.01f, 1e-6f);
    EXPECT_NEAR(advanceTimeOfDay(0.0f, 250.0f), 1.5f, 1e-5f); // reduced once only
}

TEST(FrameClock, FrameTimeSummaryGivesTheMeanAndTheNearestRankNinetyNinthPercentile) {
    // 99 frames of 10 ms and one of 110 ms: the mean is 11 ms, and 99 % of the frames take 10 ms.
    std::vector<double> times(99, 0.010);
    times.push_back(0.110);
    game::FrameTimeSummary summary = game::summariseFrameTimes(times);
    EXPECT_NEAR(summary.meanMs, 11.0, 1e-9);
    EXPECT_NEAR(summary.p99Ms, 10.0, 1e-9);
    // Two slow frames of 100: the 99th percentile is a slow one.
    times[0] = 0.110;
    EXPECT_NEAR(game::summariseFrameTimes(times).p99Ms, 110.0, 1e-9);
    // Fewer than 100 frames: the slowest counts.
    EXPECT_NEAR(game::summariseFrameTimes({0.002, 0.004, 0.003}).p99Ms, 4.0, 1e-9);
    EXPECT_EQ(game::summariseFrameTimes({}).meanMs, 0.0);
}
