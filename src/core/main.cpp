// Program entry: parses the automation options, creates one engine, runs it, reports a crash.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/engine.h"
#include "core/game/options.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    game::ParsedOptions parsed = game::parseOptions(args);
    if (!parsed.error.empty()) {
        std::cerr << "quaderra: " << parsed.error << "\n" << game::USAGE_TEXT;
        return 2;
    }
    if (parsed.showHelp) {
        std::cout << game::USAGE_TEXT;
        return 0;
    }
    // Errors reach the console at once, so the last lines before a crash are never lost in a buffer.
    spdlog::flush_on(spdlog::level::err);
    int exitCode = 0;
    try {
        core::Engine engine(parsed.run);
        exitCode = engine.run();
    } catch (const std::exception& e) {
        spdlog::default_logger()->flush();
        std::cerr << "Engine crashed: " << e.what() << std::endl;
        return 1;
    }
    spdlog::default_logger()->flush();
    return exitCode;
}
