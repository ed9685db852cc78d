// Command-line options of the game: --frames N, --screenshot FILE, --help. Main thread, before the engine.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/engine.h"

namespace core {

struct ParsedOptions {
    RunOptions run;
    bool showHelp = false;
    std::string error; // set when the command line is unusable
};

ParsedOptions parseOptions(const std::vector<std::string>& args);
extern const char* const USAGE_TEXT;

} // namespace core
