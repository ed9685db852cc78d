// Audio engine start and stop: one heap-held miniaudio engine, process-wide, no sound is played.
// Main thread; miniaudio's own device thread runs none of this program's code.
// Writes one console line on start (stdout) or on failure (stderr).
#define MINIAUDIO_IMPLEMENTATION
#include <miniaudio.h>

#include "audio/audio.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Empty when no audio engine runs. The context is only held for the null back end; the default path
// lets ma_engine_init create and own its context.
ma_engine* audioEngine = nullptr;
ma_context* audioContext = nullptr;

void freeContext() {
    if (!audioContext) return;
    ma_context_uninit(audioContext);
    std::free(audioContext);
    audioContext = nullptr;
}
} // namespace

bool initAudio() {
    return initAudio(AudioBackends::Defaults);
}

bool initAudio(AudioBackends backends) {
    if (audioEngine) return true; // one engine per process; a second start keeps the running one

    auto* engine = static_cast<ma_engine*>(std::calloc(1, sizeof(ma_engine)));
    if (!engine) {
        std::fputs("[Audio] Failed to init miniaudio engine\n", stderr);
        return false;
    }

    ma_result result = MA_ERROR;
    if (backends != AudioBackends::Defaults) {
        // The null device plays silence without hardware; a custom back end without callbacks offers
        // no device at all.
        ma_backend only[] = {backends == AudioBackends::Null ? ma_backend_null : ma_backend_custom};
        audioContext = static_cast<ma_context*>(std::calloc(1, sizeof(ma_context)));
        if (audioContext && ma_context_init(only, 1, nullptr, audioContext) == MA_SUCCESS) {
            ma_engine_config config = ma_engine_config_init();
            config.pContext = audioContext;
            result = ma_engine_init(&config, engine);
        } else {
            std::free(audioContext);
            audioContext = nullptr;
        }
    } else {
        result = ma_engine_init(nullptr, engine);
    }

    if (result != MA_SUCCESS) {
        std::fputs("[Audio] Failed to init miniaudio engine\n", stderr);
        std::fflush(stderr);
        std::free(engine);
        freeContext();
        return false;
    }
    audioEngine = engine;
    std::fputs("[Audio] miniaudio engine initialised\n", stdout);
    std::fflush(stdout);
    return true;
}

void shutdownAudio() {
    if (!audioEngine) return;
    ma_engine_uninit(audioEngine);
    std::free(audioEngine);
    audioEngine = nullptr;
    freeContext();
}

bool audioRunning() {
    return audioEngine != nullptr;
}
