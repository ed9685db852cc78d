// Audio: the failure line without a device, no "ALSA lib" probing noise, the null back end's clean start
// and stop, the synthesised sounds (non-silent, bounded, repeatable), footstep pacing by walking speed,
// and playback through the engine, pulled offline, with the master volume.
// Main thread; miniaudio's null device runs its own thread while the engine is up.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/audio.h"

namespace {

size_t countOccurrences(const std::string& haystack, const std::string& needle) {
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++count;
    return count;
}

// The failure path: one error line, false, nothing running, and stopping then does nothing.
void expectFailedStart(AudioBackends backends) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool started = initAudio(backends);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(started);
    EXPECT_EQ(countOccurrences(err, "[Audio] Failed to init miniaudio engine\n"), 1u) << err;
    EXPECT_EQ(countOccurrences(out, "[Audio] miniaudio engine initialised"), 0u) << out;
    EXPECT_FALSE(audioRunning());

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    shutdownAudio();
    shutdownAudio();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(audioRunning());
}

TEST(Audio, WithoutAnyBackendReportsOnceAndRunsOn) {
    expectFailedStart(AudioBackends::None);
}

TEST(Audio, DefaultsWithoutDeviceReportsOnce) {
    // The library's default list ends with its silent null device, so the defaults only fail where
    // even that is unavailable; on a machine where they succeed this case cannot be reached.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool started = initAudio();
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    // The sound system's own probing messages are silenced either way.
    EXPECT_EQ(countOccurrences(err, "ALSA lib"), 0u) << err;
    if (started) {
        EXPECT_EQ(countOccurrences(out, "[Audio] miniaudio engine initialised\n"), 1u) << out;
        shutdownAudio();
        EXPECT_FALSE(audioRunning());
        GTEST_SKIP() << "the library's defaults found a playback device (or its null device) here";
    }
    EXPECT_EQ(countOccurrences(err, "[Audio] Failed to init miniaudio engine\n"), 1u) << err;
    EXPECT_FALSE(audioRunning());
}

TEST(Audio, NullBackendStartsAndStopsCleanly) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool started = initAudio(AudioBackends::Null);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started) << err;
    EXPECT_EQ(countOccurrences(out, "[Audio] miniaudio engine initialised\n"), 1u) << out;
    EXPECT_EQ(countOccurrences(err, "[Audio] Failed"), 0u) << err;
    EXPECT_TRUE(audioRunning());

    shutdownAudio();
    EXPECT_FALSE(audioRunning());

    // A stopped engine can be started again: nothing of the first one is left behind.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(initAudio(AudioBackends::Null));
    testing::internal::GetCapturedStdout();
    shutdownAudio();
    EXPECT_FALSE(audioRunning());
}

float peak(const std::vector<float>& samples) {
    float high = 0.0f;
    for (float s : samples) high = std::max(high, std::fabs(s));
    return high;
}

float rms(const float* samples, size_t n) {
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) sum += double(samples[i]) * double(samples[i]);
    return n ? float(std::sqrt(sum / double(n))) : 0.0f;
}

TEST(Sounds, SynthesisedBuffersAreAudibleBoundedAndRepeatable) {
    struct Row {
        audio::Sound sound;
        const char* name;
        float minSeconds, maxSeconds;
    };
    const Row rows[] = {{audio::Sound::Dig, "dig", 0.1f, 0.4f},
                        {audio::Sound::Place, "place", 0.05f, 0.3f},
                        {audio::Sound::Footstep, "footstep", 0.04f, 0.2f},
                        {audio::Sound::Splash, "splash", 0.2f, 0.8f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<float> samples = audio::synthesise(row.sound);
        const float seconds = float(samples.size()) / float(audio::SAMPLE_RATE);
        EXPECT_GE(seconds, row.minSeconds);
        EXPECT_LE(seconds, row.maxSeconds);
        for (float s : samples) ASSERT_TRUE(std::isfinite(s) && std::fabs(s) <= 1.0f) << s;
        EXPECT_GT(peak(samples), 0.2f);
        EXPECT_LE(peak(samples), 0.75f) << "headroom for several sounds at once";
        EXPECT_GT(rms(samples.data(), samples.size()), 0.01f) << "not a lone click";
        // It dies away: the last tenth is far quieter than the whole.
        const size_t tail = samples.size() / 10;
        EXPECT_LT(rms(samples.data() + samples.size() - tail, tail),
                  rms(samples.data(), samples.size()) * 0.3f);
        EXPECT_EQ(audio::synthesise(row.sound), samples) << "the same sound every start";
    }
    // A soft splash: quieter at its peak than digging and placing.
    EXPECT_LT(peak(audio::synthesise(audio::Sound::Splash)), peak(audio::synthesise(audio::Sound::Dig)));
}

TEST(Sounds, FootstepsFollowTheWalkingSpeed) {
    struct Row {
        const char* name;
        float speed; // blocks per second
        bool grounded, inWater;
        int minSteps, maxSteps; // over 10 s at 60 frames a second
        audio::Sound sound;
    };
    const Row rows[] = {
        {"walking", 4.317f, true, false, 26, 27, audio::Sound::Footstep},
        {"twice as fast", 8.634f, true, false, 53, 54, audio::Sound::Footstep},
        {"slowly", 1.0f, true, false, 6, 6, audio::Sound::Footstep},
        {"standing", 0.0f, true, false, 0, 0, audio::Sound::Footstep},
        {"in the air", 4.317f, false, false, 0, 0, audio::Sound::Footstep},
        {"wading", 4.317f, true, true, 27, 28, audio::Sound::Splash}, // the entry splash, then strides
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        audio::FootstepPacer pacer;
        int steps = 0;
        for (int frame = 0; frame < 600; ++frame) {
            std::optional<audio::Sound> sound = pacer.advance(row.speed / 60.0f, row.grounded, row.inWater);
            if (!sound) continue;
            EXPECT_EQ(*sound, row.sound);
            ++steps;
        }
        EXPECT_GE(steps, row.minSteps);
        EXPECT_LE(steps, row.maxSteps);
    }
    // Stepping into water splashes at once, however short the stride so far.
    audio::FootstepPacer pacer;
    EXPECT_FALSE(pacer.advance(0.1f, true, false));
    EXPECT_EQ(pacer.advance(0.1f, true, true), audio::Sound::Splash);
    EXPECT_FALSE(pacer.advance(0.1f, true, true));
}

// The engine's mono mix over `seconds`, pulled from an offline engine.
std::vector<float> render(float seconds) {
    std::vector<float> mix(size_t(seconds * float(audio::SAMPLE_RATE)));
    EXPECT_EQ(renderAudio(mix.data(), mix.size()), mix.size());
    return mix;
}

TEST(Sounds, PlaybackGoesThroughTheEngineAtTheMasterVolume) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(initAudio(AudioBackends::Offline));
    testing::internal::GetCapturedStdout();
    setAudioVolume(1.0f);
    EXPECT_EQ(peak(render(0.05f)), 0.0f) << "silence before anything plays";

    ASSERT_TRUE(playSound(audio::Sound::Dig));
    const float full = peak(render(0.3f));
    EXPECT_NEAR(full, peak(audio::synthesise(audio::Sound::Dig)), 0.05f) << "the dig sound, whole";
    EXPECT_EQ(peak(render(0.05f)), 0.0f) << "and then silence again";

    // Two footsteps in quick succession overlap on separate voices.
    ASSERT_TRUE(playSound(audio::Sound::Footstep));
    ASSERT_TRUE(playSound(audio::Sound::Footstep));
    EXPECT_NEAR(peak(render(0.15f)), 2.0f * peak(audio::synthesise(audio::Sound::Footstep)), 0.1f);

    struct Row {
        float volume;
        float factor; // of the full-volume peak
    };
    for (const Row& row : {Row{0.5f, 0.5f}, Row{0.8f, 0.8f}, Row{2.0f, 1.0f}}) {
        SCOPED_TRACE(row.volume);
        setAudioVolume(row.volume);
        ASSERT_TRUE(playSound(audio::Sound::Dig));
        EXPECT_NEAR(peak(render(0.3f)), full * row.factor, 0.03f);
    }
    setAudioVolume(0.0f);
    EXPECT_FALSE(playSound(audio::Sound::Place)) << "muted: nothing starts";
    EXPECT_EQ(peak(render(0.2f)), 0.0f);
    setAudioVolume(0.8f);
    shutdownAudio();
    EXPECT_FALSE(playSound(audio::Sound::Dig)) << "no engine, no sound";
    EXPECT_EQ(renderAudio(nullptr, 10), 0u);

    // The null device plays them too, in its own thread.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(initAudio(AudioBackends::Null));
    testing::internal::GetCapturedStdout();
    for (size_t s = 0; s < audio::SOUND_COUNT; ++s) EXPECT_TRUE(playSound(audio::Sound(s))) << s;
    shutdownAudio();
}

} // namespace
