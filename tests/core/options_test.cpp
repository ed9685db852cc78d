// Command-line options of the game.
#include "core/logic/options.h"

#include <gtest/gtest.h>

using core::parseOptions;

// An empty error string is how the parser reports success. The frame limit of -1 marks that none
// was given, apart from the counts the option accepts: 0 and -2 are refused below.
TEST(Options, NoOptionsMeansTheDesignedBehaviour) {
    auto parsed = parseOptions({});
    EXPECT_TRUE(parsed.error.empty());
    EXPECT_FALSE(parsed.showHelp);
    EXPECT_EQ(parsed.run.frameLimit, -1);
    EXPECT_TRUE(parsed.run.screenshotPath.empty());
}

TEST(Options, FramesScreenshotAndHelp) {
    auto parsed = parseOptions({"--frames", "300", "--screenshot", "out/shot.png"});
    EXPECT_TRUE(parsed.error.empty());
    EXPECT_EQ(parsed.run.frameLimit, 300);
    EXPECT_EQ(parsed.run.screenshotPath, "out/shot.png");
    EXPECT_TRUE(parseOptions({"--help"}).showHelp);
}

TEST(Options, BadCommandLinesAreErrors) {
    // The long number does not fit in 64 bits, so overflow has to be reported rather than wrapped
    // or clamped.
    const std::vector<std::vector<std::string>> rows = {
        {"--bogus"}, {"--frames"}, {"--frames", "0"}, {"--frames", "-2"}, {"--frames", "12x"},
        {"--frames", ""}, {"--frames", "99999999999999999999999"}, {"--screenshot"}, {"--screenshot", ""}, {"extra"}};
    for (const auto& args : rows) {
        std::string joined;
        // Brackets keep an empty argument visible: a missing value traces as [--frames], an empty
        // one as [--frames][].
        for (const auto& a : args) joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        EXPECT_FALSE(parseOptions(args).error.empty());
    }
}
