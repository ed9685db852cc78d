// Audio engine start and stop: one heap-held miniaudio engine, process-wide, with the synthesised game
// sounds as in-memory buffers, a few voices each so that quick repeats overlap.
// Main thread; miniaudio's own device thread mixes the playing voices.
// Writes one console line on start (stdout) or on failure (stderr); silences ALSA's own error lines.
#define MINIAUDIO_IMPLEMENTATION
#include <miniaudio.h>

#include "audio/audio.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace {
// Empty when no audio engine runs. The context is only held for the null back end; the default path
// lets ma_engine_init create and own its context.
ma_engine* audioEngine = nullptr;
ma_context* audioContext = nullptr;

float masterVolume = 0.8f;
bool offline = false;

constexpr size_t VOICES_PER_SOUND = 4;

// One sound's samples and the voices that play them; each voice reads the shared samples through
// its own buffer cursor.
struct SoundBank {
    std::vector<float> samples;
    std::array<ma_audio_buffer, VOICES_PER_SOUND> buffers{};
    std::array<ma_sound, VOICES_PER_SOUND> voices{};
    size_t ready = 0; // voices initialised
    size_t next = 0;  // the voice the next play takes
};
std::array<SoundBank, audio::SOUND_COUNT>* banks = nullptr;

void freeContext() {
    if (!audioContext) return;
    ma_context_uninit(audioContext);
    std::free(audioContext);
    audioContext = nullptr;
}

void releaseSounds() {
    if (!banks) return;
    for (SoundBank& bank : *banks)
        for (size_t i = 0; i < bank.ready; ++i) {
            ma_sound_uninit(&bank.voices[i]);
            ma_audio_buffer_uninit(&bank.buffers[i]);
        }
    delete banks;
    banks = nullptr;
}

void loadSounds(ma_engine* engine) {
    banks = new std::array<SoundBank, audio::SOUND_COUNT>();
    for (size_t s = 0; s < audio::SOUND_COUNT; ++s) {
        SoundBank& bank = (*banks)[s];
        bank.samples = audio::synthesise(audio::Sound(s));
        for (size_t v = 0; v < VOICES_PER_SOUND; ++v) {
            ma_audio_buffer_config config = ma_audio_buffer_config_init(ma_format_f32, 1, bank.samples.size(),
                                                                        bank.samples.data(), nullptr);
            config.sampleRate = audio::SAMPLE_RATE;
            if (ma_audio_buffer_init(&config, &bank.buffers[v]) != MA_SUCCESS) break;
            if (ma_sound_init_from_data_source(engine, &bank.buffers[v], MA_SOUND_FLAG_NO_SPATIALIZATION,
                                               nullptr, &bank.voices[v]) != MA_SUCCESS) {
                ma_audio_buffer_uninit(&bank.buffers[v]);
                break;
            }
            ++bank.ready;
        }
    }
}

#if !defined(_WIN32)
// ALSA reports every device it probes and fails to open on stderr ("ALSA lib pcm.c:... Unknown PCM
// default"), which on a machine without a sound card is a screenful of noise before the one line
// that matters. Its handler is process-wide, so it is set on the library miniaudio loads.
void silentAlsaHandler(const char*, int, const char*, int, const char*, ...) {}

void silenceAlsa() {
    static bool done = false;
    if (done) return;
    done = true;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    for (const char* name : {"libasound.so.2", "libasound.so"}) {
        void* library = dlopen(name, RTLD_NOW | RTLD_GLOBAL);
        if (!library) continue;
        // The library stays loaded for the process: its handler must outlive every ALSA call.
        if (auto set = reinterpret_cast<SetHandler>(dlsym(library, "snd_lib_error_set_handler")))
            set(silentAlsaHandler);
        return;
    }
}
#else
void silenceAlsa() {}
#endif

// Under the leak checker, the sound systems' client libraries stay loaded to the end of the process.
// miniaudio loads them while it probes and unloads them when a probe fails or the engine stops; what
// they keep allocated for the process then belongs to a module that is gone by the time the leak check
// runs, so it cannot be told from the game's own leaks or matched by a suppression. Taking our own
// never-released reference first keeps them mapped (and their allocations named) until the check.
#if defined(__SANITIZE_ADDRESS__)
#define QUADERRA_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUADERRA_LEAK_CHECKED 1
#endif
#endif
#if defined(QUADERRA_LEAK_CHECKED) && !defined(_WIN32)
void keepSoundLibrariesLoaded() {
    static bool done = false;
    if (done) return;
    done = true;
    for (const char* name :
         {"libpulse.so.0", "libpulse-simple.so.0", "libjack.so.0", "libasound.so.2", "libpipewire-0.3.so.0"})
        dlopen(name, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}
#else
void keepSoundLibrariesLoaded() {}
#endif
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
    offline = false;
    if (backends == AudioBackends::Offline) {
        ma_engine_config config = ma_engine_config_init();
        config.noDevice = MA_TRUE;
        config.channels = 1;
        config.sampleRate = audio::SAMPLE_RATE;
        result = ma_engine_init(&config, engine);
        offline = true;
    } else if (backends != AudioBackends::Defaults) {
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
        silenceAlsa();
        keepSoundLibrariesLoaded();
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
    ma_engine_set_volume(audioEngine, masterVolume);
    loadSounds(audioEngine);
    std::fputs("[Audio] miniaudio engine initialised\n", stdout);
    std::fflush(stdout);
    return true;
}

void shutdownAudio() {
    if (!audioEngine) return;
    releaseSounds();
    ma_engine_uninit(audioEngine);
    std::free(audioEngine);
    audioEngine = nullptr;
    freeContext();
}

bool audioRunning() {
    return audioEngine != nullptr;
}

void setAudioVolume(float volume) {
    masterVolume = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    if (audioEngine) ma_engine_set_volume(audioEngine, masterVolume);
}

float audioVolume() {
    return masterVolume;
}

bool playSound(audio::Sound sound, float gain) {
    if (!audioEngine || !banks || masterVolume <= 0.0f || !(gain > 0.0f)) return false;
    SoundBank& bank = (*banks)[size_t(sound)];
    if (bank.ready == 0) return false;
    // Round robin: a repeat while the previous is still sounding takes the next voice; with all busy,
    // the oldest starts over.
    ma_sound& voice = bank.voices[bank.next];
    bank.next = (bank.next + 1) % bank.ready;
    ma_sound_stop(&voice);
    ma_sound_seek_to_pcm_frame(&voice, 0);
    ma_sound_set_volume(&voice, std::min(gain, 1.0f));
    return ma_sound_start(&voice) == MA_SUCCESS;
}

size_t renderAudio(float* out, size_t frames) {
    if (!audioEngine || !offline || !out) return 0;
    ma_uint64 read = 0;
    if (ma_engine_read_pcm_frames(audioEngine, out, frames, &read) != MA_SUCCESS) return 0;
    return size_t(read);
}
