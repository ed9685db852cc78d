// Sound synthesis: enveloped, filtered noise and swept sines, normalised to a fixed peak; and the
// footstep pacer. Pure computation.
#include "audio/sounds.h"

#include <algorithm>
#include <cmath>

namespace audio {

namespace {

constexpr float TWO_PI = 6.2831853f;

// A fixed-seed generator, so every start synthesises the same sounds.
struct Noise {
    uint32_t state;
    float next() {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 23) - 1.0f; // [-1, 1)
    }
};

// One-pole low-pass with cut-off `hz`.
struct LowPass {
    float a;
    float y = 0.0f;
    explicit LowPass(float hz) : a(1.0f - std::exp(-TWO_PI * hz / float(SAMPLE_RATE))) {}
    float operator()(float x) { return y += a * (x - y); }
};

size_t frames(float seconds) {
    return size_t(seconds * float(SAMPLE_RATE));
}

void normalise(std::vector<float>& samples, float peak) {
    float high = 0.0f;
    for (float s : samples) high = std::max(high, std::fabs(s));
    if (high <= 0.0f) return;
    for (float& s : samples) s = s / high * peak;
}

// Crumbling earth: low-passed noise in a quick decay, broken into grains.
std::vector<float> dig() {
    std::vector<float> out(frames(0.2f));
    Noise noise{12345u};
    LowPass tone(1800.0f);
    for (size_t i = 0; i < out.size(); ++i) {
        const float t = float(i) / float(SAMPLE_RATE);
        const float grains = 0.55f + 0.45f * std::sin(TWO_PI * 38.0f * t) * std::sin(TWO_PI * 61.0f * t);
        out[i] = tone(noise.next()) * std::exp(-t / 0.055f) * grains;
    }
    normalise(out, 0.6f);
    return out;
}

// A block set down: a short falling thump with a click of noise on top.
std::vector<float> place() {
    std::vector<float> out(frames(0.13f));
    Noise noise{777u};
    LowPass click(3000.0f);
    float phase = 0.0f;
    for (size_t i = 0; i < out.size(); ++i) {
        const float t = float(i) / float(SAMPLE_RATE);
        const float hz = 170.0f - 420.0f * t; // 170 Hz falling
        phase += TWO_PI * hz / float(SAMPLE_RATE);
        out[i] =
            std::sin(phase) * std::exp(-t / 0.035f) + 0.35f * click(noise.next()) * std::exp(-t / 0.008f);
    }
    normalise(out, 0.7f);
    return out;
}

// A soft step on the ground: dull noise with a fast attack and decay.
std::vector<float> footstep() {
    std::vector<float> out(frames(0.09f));
    Noise noise{4242u};
    LowPass dull(700.0f);
    for (size_t i = 0; i < out.size(); ++i) {
        const float t = float(i) / float(SAMPLE_RATE);
        const float attack = std::min(1.0f, t / 0.004f);
        out[i] = dull(noise.next()) * attack * std::exp(-t / 0.022f);
    }
    normalise(out, 0.35f);
    return out;
}

// A soft splash: band-limited noise swelling in and dying away, with a slow wobble.
std::vector<float> splash() {
    std::vector<float> out(frames(0.45f));
    Noise noise{9001u};
    LowPass upper(1400.0f), lower(250.0f);
    for (size_t i = 0; i < out.size(); ++i) {
        const float t = float(i) / float(SAMPLE_RATE);
        const float x = noise.next();
        const float band = upper(x) - lower(x);
        const float envelope = std::min(1.0f, t / 0.03f) * std::exp(-t / 0.14f);
        out[i] = band * envelope * (0.8f + 0.2f * std::sin(TWO_PI * 9.0f * t));
    }
    normalise(out, 0.3f);
    return out;
}

} // namespace

std::vector<float> synthesise(Sound sound) {
    switch (sound) {
    case Sound::Dig:
        return dig();
    case Sound::Place:
        return place();
    case Sound::Footstep:
        return footstep();
    case Sound::Splash:
        return splash();
    }
    return {};
}

std::optional<Sound> FootstepPacer::advance(float distance, bool grounded, bool inWater) {
    const bool entered = inWater && !wasInWater;
    wasInWater = inWater;
    if (entered) {
        travelled = 0.0f;
        return Sound::Splash;
    }
    if (!grounded && !inWater) {
        travelled = 0.0f; // in the air: the next stride starts on landing
        return std::nullopt;
    }
    if (!(distance > 0.0f)) return std::nullopt;
    travelled += distance;
    if (travelled < STRIDE_BLOCKS) return std::nullopt;
    travelled = std::fmod(travelled, STRIDE_BLOCKS);
    return inWater ? Sound::Splash : Sound::Footstep;
}

} // namespace audio
