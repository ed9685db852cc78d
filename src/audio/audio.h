// Audio engine start and stop (one miniaudio engine with the library's defaults). Main thread.
#pragma once

/// Starts the audio engine; false (with one line on stderr) when the library reports a failure.
bool initAudio();
/// Stops a running audio engine; does nothing when none runs.
void shutdownAudio();
