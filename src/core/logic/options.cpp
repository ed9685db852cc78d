// Command-line options: parsing and the usage text. Main thread.
#include "core/logic/options.h"

#include <charconv>

namespace core {

// Turns the argument list into a ParsedOptions from left to right. Parsing stops at the first bad
// argument with its error text set; what earlier arguments set stays in the result, and a repeated
// option overwrites its earlier value.
const char* const USAGE_TEXT =
    "usage: quaderra [--frames N] [--screenshot FILE] [--help]\n"
    "  --frames N         close the game after N rendered frames (N >= 1)\n"
    "  --screenshot FILE  write the last rendered frame to FILE as PNG\n"
    "  --help             show this text\n";

ParsedOptions parseOptions(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](const char* name) -> const std::string* {
            if (i + 1 >= args.size()) {
                parsed.error = std::string(name) + " needs a value";
                return nullptr;
            }
            // Moving i onto the value lets the loop's own ++i go on to the next option: in
            // "--frames 5 --help" the value is index 1 and --help is read at 2.
            return &args[++i];
        };
        if (arg == "--help" || arg == "-h") {
            parsed.showHelp = true;
        } else if (arg == "--frames") {
            const std::string* v = value("--frames");
            if (!v) return parsed;
            long long n = 0;
            auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
            // from_chars stops at the first character it cannot use, so end must reach the end of
            // the text: "12x" parses as 12 but is refused.
            if (ec != std::errc() || end != v->data() + v->size() || n < 1) {
                parsed.error = "--frames needs a whole number of at least 1, not '" + *v + "'";
                return parsed;
            }
            parsed.run.frameLimit = n;
        } else if (arg == "--screenshot") {
            const std::string* v = value("--screenshot");
            if (!v) return parsed;
            if (v->empty()) {
                parsed.error = "--screenshot needs a file name";
                return parsed;
            }
            parsed.run.screenshotPath = *v;
        } else {
            parsed.error = "unknown option '" + arg + "'";
            return parsed;
        }
    }
    return parsed;
}

} // namespace core
