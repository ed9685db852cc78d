// Audio engine start and stop (one miniaudio engine with the library's defaults), the synthesised
// game sounds played through it, and the master volume. Main thread.
#pragma once

#include <cstddef>

#include "audio/sounds.h"

/// Which playback back ends the audio engine may use.
enum class AudioBackends {
    Defaults, ///< the library's default list: the system's default playback device
    Null,     ///< only the silent null device, which needs no sound hardware (tests, headless runs)
    None,     ///< no usable back end at all: the start fails as on a machine without any device (tests)
    Offline,  ///< no device: the mix is pulled with renderAudio (tests of what the engine plays)
};

/// Starts the audio engine and synthesises the game sounds; false (with one line on stderr) when the
/// library reports a failure. The sound system's probing messages ("ALSA lib ...") are silenced.
bool initAudio();
/// Starts the audio engine on the given back ends; `initAudio()` is `initAudio(AudioBackends::Defaults)`.
bool initAudio(AudioBackends backends);
/// Stops a running audio engine; does nothing when none runs.
void shutdownAudio();
/// True while an audio engine runs.
bool audioRunning();

/// Master volume from 0 (muted) to 1; values outside are clamped. Applies to a running engine and to
/// one started later. Starts at 0.8.
void setAudioVolume(float volume);
float audioVolume();

/// Plays one of the game sounds at `gain` (0..1) over the master volume. False when no engine runs,
/// the volume is 0, or the sound could not start.
bool playSound(audio::Sound sound, float gain = 1.0f);

/// Offline engines only: mixes the next `frames` mono frames of the engine's output into `out`.
/// Returns the frames written (0 without an offline engine).
size_t renderAudio(float* out, size_t frames);
