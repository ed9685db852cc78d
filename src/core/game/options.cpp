// Command-line options: parsing and the usage text. Main thread.
#include "core/game/options.h"

#include <charconv>

namespace game {

// Kept by hand beside parseOptions, so a new option has to be added in both. The header's extern
// declaration gives this const external linkage, which it would otherwise lack.
const char* const USAGE_TEXT =
    "usage: quaderra [--frames N] [--screenshot FILE] [--join HOST:PORT] [--time-view] [--measure-frames N]\n"
    "                [--test-events] [--server] [--help]\n"
    "  --frames N         close the game after N rendered frames (N >= 1)\n"
    "  --screenshot FILE  write the last rendered frame to FILE as PNG\n"
    "  --join HOST:PORT   play in the world of the game whose relay listens there\n"
    "  --time-view        log how long the whole view takes to be loaded and meshed, at the start\n"
    "                     and each time it has fallen behind\n"
    "  --measure-frames N once the view is loaded and meshed, log the mean and 99th percentile of the\n"
    "                     next N frame times (N >= 1) and go on\n"
    "  --test-events      for the test suite only: raise the event QUADERRA_TEST_EVENT names\n"
    "                     (console-close, crash) once a file quaderra-test-event appears here\n"
    "  --server           host the world without a window, graphics or sound (a dedicated server);\n"
    "                     standard input takes the chat commands with operator rights\n"
    "  --help             show this text\n";

// Splits at the last colon: "[::1]:4000" gives the host "::1" and port 4000. host and port are
// written only on success, so a failed call leaves the caller's values alone.
bool splitHostPort(const std::string& text, std::string& host, uint16_t& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    std::string name = text.substr(0, colon);
    if (name.front() == '[') {
        // At least three characters are required, so empty brackets "[]" are refused.
        if (name.size() < 3 || name.back() != ']') return false;
        name = name.substr(1, name.size() - 2);
    } else if (name.find(':') != std::string::npos) {
        return false; // an IPv6 address needs its brackets, or the port cannot be told apart
    }
    // Parsed in a type wider than the port, so 70000 fails the range test instead of wrapping to
    // 4464. The end test refuses trailing characters, as in "80x".
    unsigned value = 0;
    const char* first = text.data() + colon + 1;
    const char* last = text.data() + text.size();
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || value < 1 || value > 65535) return false;
    host = name;
    port = uint16_t(value);
    return true;
}

// Parsing stops at the first error and returns what was gathered so far, so callers have to look
// at error before using run. A repeated option overwrites its earlier value, and --help does not
// end the loop.
ParsedOptions parseOptions(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next argument and moves i past it, so the loop does not read it as an option.
        // It is taken as it stands: "--screenshot --server" sets the file name to "--server".
        auto value = [&](const char* name) -> const std::string* {
            if (i + 1 >= args.size()) {
                parsed.error = std::string(name) + " needs a value";
                return nullptr;
            }
            return &args[++i];
        };
        if (arg == "--help" || arg == "-h") {
            parsed.showHelp = true;
        } else if (arg == "--frames" || arg == "--measure-frames") {
            const std::string* v = value(arg.c_str());
            if (!v) return parsed;
            long long n = 0;
            // The whole text has to be digits: "10x" stops early, "+5" does not parse, and a
            // number too large for long long sets ec. "0" parses but fails n < 1.
            auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
            if (ec != std::errc() || end != v->data() + v->size() || n < 1) {
                parsed.error = arg + " needs a whole number of at least 1, not '" + *v + "'";
                return parsed;
            }
            (arg == "--frames" ? parsed.run.frameLimit : parsed.run.measureFrames) = n;
        } else if (arg == "--screenshot") {
            const std::string* v = value("--screenshot");
            if (!v) return parsed;
            if (v->empty()) {
                parsed.error = "--screenshot needs a file name";
                return parsed;
            }
            parsed.run.screenshotPath = *v;
        } else if (arg == "--server") {
            parsed.run.server = true;
        } else if (arg == "--time-view") {
            parsed.run.timeView = true;
        } else if (arg == "--test-events") {
            parsed.run.testEvents = true;
        } else if (arg == "--join") {
            const std::string* v = value("--join");
            if (!v) return parsed;
            std::string host;
            uint16_t port = 0;
            // The split is only a check here; its host and port are dropped and joinAddress keeps
            // the full text.
            if (!splitHostPort(*v, host, port)) {
                parsed.error = "--join needs HOST:PORT with a port of 1 to 65535, not '" + *v + "'";
                return parsed;
            }
            parsed.run.joinAddress = *v;
        } else {
            parsed.error = "unknown option '" + arg + "'";
            return parsed;
        }
    }
    // Tested after the loop, so the order of the options does not matter. Frame counts are
    // accepted only from 1 up and default to -1 and 0, so a value above 0 means the option was
    // given. --test-events may be combined with --server.
    if (parsed.run.server &&
        (!parsed.run.joinAddress.empty() || parsed.run.frameLimit > 0 || !parsed.run.screenshotPath.empty() ||
         parsed.run.timeView || parsed.run.measureFrames > 0))
        parsed.error =
            "--server hosts without a window: it takes no --join, --frames, --screenshot, --time-view or "
            "--measure-frames";
    return parsed;
}

} // namespace game
