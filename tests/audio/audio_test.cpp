// Audio start and stop: the failure line without a device, the null back end's clean start and stop.
// Main thread; miniaudio's null device runs its own thread while the engine is up.
#include <gtest/gtest.h>

#include <string>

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

} // namespace
