// The loop's time arithmetic: the day-cycle phase and the fixed 0.05 s simulation steps.
// Pure functions, so the loop's timing can be tested without a window.
#pragma once

namespace core {

inline constexpr float FIXED_STEP_SECONDS = 0.05f;
inline constexpr float DAY_CYCLE_RATE = 0.01f; // phase per second: a day lasts 100 s

/// Advances the day-cycle phase; a value above 1 is reduced once (exactly 1.0 stays for that frame).
inline float advanceTimeOfDay(float timeOfDay, float dtSeconds) {
    timeOfDay += dtSeconds * DAY_CYCLE_RATE;
    if (timeOfDay > 1.0f) timeOfDay -= 1.0f;
    return timeOfDay;
}

/// Adds the frame time to the accumulator and runs `step` once per due fixed step (no upper bound).
/// Returns the number of steps run; the remainder stays in the accumulator.
template <class Step>
int runFixedSteps(float& accumulator, float dtSeconds, Step&& step) {
    accumulator += dtSeconds;
    int steps = 0;
    while (accumulator >= FIXED_STEP_SECONDS) {
        step();
        accumulator -= FIXED_STEP_SECONDS;
        ++steps;
    }
    return steps;
}

} // namespace core
