// Audio engine start and stop (one miniaudio engine with the library's defaults). Main thread.
#pragma once

/// Which playback back ends the audio engine may use.
enum class AudioBackends {
    Defaults, ///< the library's default list: the system's default playback device
    Null,     ///< only the silent null device, which needs no sound hardware (tests, headless runs)
    None,     ///< no usable back end at all: the start fails as on a machine without any device (tests)
};

/// Starts the audio engine; false (with one line on stderr) when the library reports a failure.
bool initAudio();
/// Starts the audio engine on the given back ends; `initAudio()` is `initAudio(AudioBackends::Defaults)`.
bool initAudio(AudioBackends backends);
/// Stops a running audio engine; does nothing when none runs.
void shutdownAudio();
/// True while an audio engine runs.
bool audioRunning();
