// Fixed-seed pseudo-random generator for mob wander draws: the C standard's sample rand recurrence.
// Main thread (the mob systems, handed it by the owner of the mobs); plain 32-bit unsigned arithmetic,
// so every platform draws the same.
#pragma once

#include <cstdint>

namespace world {

/// next = next * 1103515245 + 12345; value = (next / 65536) % 32768. Values 0..32767.
class SampleRandom {
  public:
    static constexpr int32_t MAX_VALUE = 32767;
    static constexpr uint32_t DEFAULT_SEED = 1;

    explicit SampleRandom(uint32_t seed = DEFAULT_SEED) : state(seed) {}

    /// The next value, 0..32767.
    int32_t next() {
        state = state * 1103515245u + 12345u;
        return int32_t((state / 65536u) % 32768u);
    }

    /// Back to the start of the sequence of `seed`.
    void reset(uint32_t seed = DEFAULT_SEED) { state = seed; }

  private:
    uint32_t state;
};

} // namespace world
