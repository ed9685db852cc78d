// Program entry: prepares the process (UTF-8 arguments and console, the log file, crash dumps, quit
// requests from the console and the system), parses the automation options, creates one engine, runs
// it, reports a crash (on Windows also in a box, for a player whose console closes with the program).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/dedicated_server.h"
#include "core/engine.h"
#include "core/game/options.h"
#include "platform/console_events.h"
#include "platform/fatal_error.h"
#include "platform/process_setup.h"
#include "platform/test_events.h"

namespace {

constexpr const char* FATAL_BOX_TITLE = "QUADERRA";

// The crash line and the advice on the error stream, then the box with the same text.
int reportCrash(const std::string& message, const std::string& advice) {
    spdlog::default_logger()->flush();
    std::cerr << "Engine crashed: " << message << std::endl;
    if (!advice.empty()) std::cerr << advice << std::endl;
    platform::noteInLogFile("Engine crashed: " + message);
    const std::string text = platform::fatalErrorText(message, advice);
    platform::showFatalErrorBox(FATAL_BOX_TITLE, text);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    platform::useUtf8Console();
    platform::installCrashDumpWriter();
    std::vector<std::string> args = platform::commandLineArguments(argc, argv);
    game::ParsedOptions parsed = game::parseOptions(args);
    if (!parsed.error.empty()) {
        std::cerr << "quaderra: " << parsed.error << "\n" << game::USAGE_TEXT;
        return 2;
    }
    if (parsed.showHelp) {
        std::cout << game::USAGE_TEXT;
        return 0;
    }
    // Every line from info up reaches the console and the log file at once, so the last lines before a
    // crash are never lost in a buffer (debug lines wait for the next one).
    spdlog::flush_on(spdlog::level::info);
    platform::startLogFile();
    platform::installQuitRequestHandlers();
    if (parsed.run.testEvents) {
        const char* event = std::getenv(platform::TEST_EVENT_VARIABLE);
        platform::startTestEventWatcher(event ? event : "");
    }
    int exitCode = 0;
    try {
        if (parsed.run.server) {
            exitCode = core::runDedicatedServer(parsed.run);
            spdlog::default_logger()->flush();
            return exitCode;
        }
        core::Engine engine(parsed.run);
        exitCode = engine.run();
    } catch (const platform::StartupError& e) {
        return reportCrash(e.what(), e.advice);
    } catch (const std::exception& e) {
        return reportCrash(e.what(), "QUADERRA stopped because of an error. The log file " +
                                         platform::logFileShown() + " tells more.");
    }
    spdlog::default_logger()->flush();
    return exitCode;
}
