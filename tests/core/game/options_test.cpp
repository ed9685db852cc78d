// Command-line options of the game.
#include "core/game/options.h"

#include <gtest/gtest.h>

using game::parseOptions;

// Each test hands parseOptions an argument list without the program name and reads back three
// things: `error`, which is empty when the line is accepted, `showHelp`, and the settings in
// `run`. The cases go from defaults through accepted options to rejected lines. The join test also
// passes its text to splitHostPort, because `run` keeps the address as one string.
TEST(Options, NoOptionsRunsUntilClosedWithoutScreenshot) {
    auto parsed = parseOptions({});
    EXPECT_TRUE(parsed.error.empty());
    EXPECT_FALSE(parsed.showHelp);
    EXPECT_EQ(parsed.run.frameLimit, -1);
    EXPECT_TRUE(parsed.run.screenshotPath.empty());
    EXPECT_FALSE(parsed.run.timeView);
}

TEST(Options, FramesScreenshotAndHelp) {
    auto parsed = parseOptions({"--frames", "300", "--screenshot", "out/shot.png"});
    EXPECT_TRUE(parsed.error.empty());
    EXPECT_EQ(parsed.run.frameLimit, 300);
    EXPECT_EQ(parsed.run.screenshotPath, "out/shot.png");
    EXPECT_FALSE(parsed.run.timeView);
    EXPECT_TRUE(parseOptions({"--help"}).showHelp);
    EXPECT_TRUE(parseOptions({"--frames", "2", "--time-view"}).run.timeView);
    // `parsed` is still the first command line, which lacks this option. Zero can stand for "not
    // given" because a typed 0 is rejected below.
    EXPECT_EQ(parsed.run.measureFrames, 0);
    EXPECT_EQ(parseOptions({"--measure-frames", "500"}).run.measureFrames, 500);
    EXPECT_FALSE(parsed.run.testEvents) << "test events only on request";
    EXPECT_TRUE(parseOptions({"--test-events"}).run.testEvents);
}

TEST(Options, BadCommandLinesAreErrors) {
    // A number must be used up whole: reading only the leading digits would take "12x" as 12 and
    // "1.5" as 1. Port 65536 is one past the range and would wrap to 0 in a uint16_t. In
    // "::1:25565" the host has colons of its own, so it needs brackets. "--time-view" takes no
    // value, which leaves "3" as a stray argument like "extra".
    const std::vector<std::vector<std::string>> rows = {{"--bogus"},
                                                        {"--frames"},
                                                        {"--frames", "0"},
                                                        {"--frames", "-2"},
                                                        {"--frames", "12x"},
                                                        {"--frames", ""},
                                                        {"--frames", "99999999999999999999999"},
                                                        {"--screenshot"},
                                                        {"--screenshot", ""},
                                                        {"extra"},
                                                        {"--join"},
                                                        {"--join", "host"},
                                                        {"--join", "host:"},
                                                        {"--join", ":25565"},
                                                        {"--join", "host:0"},
                                                        {"--join", "host:65536"},
                                                        {"--join", "host:12ab"},
                                                        {"--join", "::1:25565"},
                                                        {"--join", "[]:25565"},
                                                        {"--time-view", "3"},
                                                        {"--measure-frames"},
                                                        {"--measure-frames", "0"},
                                                        {"--measure-frames", "1.5"}};
    for (const auto& args : rows) {
        std::string joined;
        // The brackets keep an empty argument visible: "[--frames][]" against "[--frames]".
        for (const auto& a : args) joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        // Only the presence of an error is checked, so messages can be reworded freely.
        EXPECT_FALSE(parseOptions(args).error.empty());
    }
}

TEST(Options, JoinTakesHostAndPort) {
    struct Row {
        const char* text;
        const char* host;
        uint16_t port;
    };
    // The rows include the lowest and highest port, 1 and 65535. The brackets of "[::1]" are not
    // part of the resulting host.
    for (const Row& row : {Row{"127.0.0.1:25565", "127.0.0.1", 25565},
                           Row{"game.example:1", "game.example", 1}, Row{"[::1]:65535", "::1", 65535}}) {
        SCOPED_TRACE(row.text);
        auto parsed = parseOptions({"--join", row.text});
        ASSERT_TRUE(parsed.error.empty()) << parsed.error;
        // The address stays as typed, brackets included.
        EXPECT_EQ(parsed.run.joinAddress, row.text);
        std::string host;
        uint16_t port = 0;
        ASSERT_TRUE(game::splitHostPort(row.text, host, port));
        EXPECT_EQ(host, row.host);
        EXPECT_EQ(port, row.port);
    }
}
