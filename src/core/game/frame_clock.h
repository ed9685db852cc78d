// The loop's time arithmetic: the frame clock, the day-cycle phase and the fixed 0.05 s simulation
// steps with their per-frame bound. Pure functions, so the loop's timing can be tested without a window.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace game {

inline constexpr float FIXED_STEP_SECONDS = 0.05f;
inline constexpr double FIXED_STEP = 0.05; // the same step for the accumulator, which is kept in double
inline constexpr int MAX_FIXED_STEPS_PER_FRAME = 5;
inline constexpr float DAY_CYCLE_RATE = 0.01f; // phase per second: a day lasts 100 s

/// Turns the window system's clock (double seconds since start) into frame deltas. Time stays in
/// double, so a delta keeps its precision after days of running; only the delta itself is a float.
class FrameClock {
  public:
    explicit FrameClock(double startSeconds = 0.0) : previous(startSeconds) {}
    /// Seconds since the previous call (or the start).
    float tick(double nowSeconds) {
        float dt = float(nowSeconds - previous);
        previous = nowSeconds;
        return dt;
    }

  private:
    double previous;
};

/// Advances the day-cycle phase; a value above 1 is reduced once (exactly 1.0 stays for that frame).
inline float advanceTimeOfDay(float timeOfDay, float dtSeconds) {
    timeOfDay += dtSeconds * DAY_CYCLE_RATE;
    if (timeOfDay > 1.0f) timeOfDay -= 1.0f;
    return timeOfDay;
}

/// Adds the frame time to the accumulator and runs `step` once per due fixed step, at most
/// MAX_FIXED_STEPS_PER_FRAME times: a backlog beyond that is dropped (added to `dropped`), so slow
/// steps cannot make every later frame slower still; the world then runs slower than the clock. The
/// remainder below one step stays in the accumulator. Returns the number of steps run.
template <class Step>
int runFixedSteps(double& accumulator, double dtSeconds, Step&& step, int64_t& dropped) {
    accumulator += dtSeconds;
    int steps = 0;
    while (accumulator >= FIXED_STEP && steps < MAX_FIXED_STEPS_PER_FRAME) {
        step();
        accumulator -= FIXED_STEP;
        ++steps;
    }
    if (accumulator >= FIXED_STEP) {
        double backlog = std::floor(accumulator / FIXED_STEP);
        dropped += int64_t(backlog);
        accumulator -= backlog * FIXED_STEP;
        if (accumulator < 0.0) accumulator = 0.0;
    }
    return steps;
}

/// The mean and the 99th percentile (nearest rank: the smallest time that at least 99 % of the frames
/// do not exceed) of frame times, in milliseconds; zeros for no frames.
struct FrameTimeSummary {
    double meanMs = 0.0;
    double p99Ms = 0.0;
};
inline FrameTimeSummary summariseFrameTimes(std::vector<double> seconds) {
    if (seconds.empty()) return {};
    double sum = 0.0;
    for (double s : seconds) sum += s;
    const size_t rank = (seconds.size() * 99 + 99) / 100; // ceil(0.99 n), at least 1
    std::nth_element(seconds.begin(), seconds.begin() + std::ptrdiff_t(rank - 1), seconds.end());
    return {1000.0 * sum / double(seconds.size()), 1000.0 * seconds[rank - 1]};
}

} // namespace game
