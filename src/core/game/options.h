// Command-line options of the game: --frames N, --screenshot FILE, --join HOST:PORT, --time-view,
// --measure-frames N, --help.
// Main thread, before the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace game {

/// What the command line asked for: run length and a last-frame screenshot, for automation.
struct RunOptions {
    int64_t frameLimit = -1;    // close after this many frames; -1 = run until closed
    std::string screenshotPath; // write the last frame here as PNG
    std::string joinAddress;    // HOST:PORT of another game's relay to play in; empty = play here
    bool timeView = false;      // log the time it takes to have the whole view loaded and meshed
    int64_t measureFrames = 0;  // once the view is loaded and meshed, log the times of this many frames
    bool testEvents = false;    // the test suite may raise an event inside the game (platform/test_events.h)
    bool server = false;        // a dedicated server: the host without window, GL or audio
};

/// Splits "HOST:PORT" ("[v6-address]:PORT" for IPv6); false when either part is missing or the port is
/// not 1..65535.
bool splitHostPort(const std::string& text, std::string& host, uint16_t& port);

struct ParsedOptions {
    RunOptions run;
    bool showHelp = false;
    std::string error; // set when the command line is unusable
};

ParsedOptions parseOptions(const std::vector<std::string>& args);
extern const char* const USAGE_TEXT;

} // namespace game
