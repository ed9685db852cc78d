// The game's sounds, synthesised at start-up from noise and sine waves (no sample files): digging,
// placing, footsteps and a soft splash; and the pacing of footsteps by the distance walked.
// Pure functions and a small value type; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace audio {

enum class Sound { Dig, Place, Footstep, Splash };
inline constexpr size_t SOUND_COUNT = 4;
inline constexpr uint32_t SAMPLE_RATE = 44100;

/// Mono 32-bit float samples at SAMPLE_RATE, every sample within [-1, 1]. The same every call.
std::vector<float> synthesise(Sound sound);

/// Blocks walked between two footsteps.
inline constexpr float STRIDE_BLOCKS = 1.6f;

/// Turns the distance walked into footsteps: one per STRIDE_BLOCKS on the ground, a splash instead
/// while the feet are in water, and a splash on stepping into water.
class FootstepPacer {
  public:
    /// `distance`: horizontal blocks moved this frame. Returns the sound due now, if any.
    std::optional<Sound> advance(float distance, bool grounded, bool inWater);

  private:
    float travelled = 0.0f;
    bool wasInWater = false;
};

} // namespace audio
