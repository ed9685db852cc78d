// The test suite's events (see the header). The watcher is a detached thread that polls for its
// trigger file every 20 ms; it touches nothing of the game and ends with the event (or the process).
#include "platform/test_events.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <spdlog/spdlog.h>

#include "platform/console_events.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace platform {

namespace {

[[noreturn]] void crashForTest() {
#ifdef _WIN32
    // What a stray pointer would raise; nothing catches it but the unhandled-exception filter.
    ::RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
#endif
    std::abort();
}

} // namespace

bool startTestEventWatcher(const std::string& event) {
    const bool close = event == "console-close";
    if (!close && event != "crash") {
        spdlog::warn("[test] --test-events without a known {} (console-close or crash): nothing is raised",
                     TEST_EVENT_VARIABLE);
        return false;
    }
    spdlog::info("[test] {} is raised once {} appears", event, TEST_EVENT_TRIGGER);
    std::thread([close] {
        std::error_code ec;
        while (!std::filesystem::exists(TEST_EVENT_TRIGGER, ec))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        spdlog::info("[test] raising {}", close ? "console-close" : "crash");
        if (close)
            raiseConsoleCloseForTest(); // on Windows this thread stays in the handler, as the system's would
        else
            crashForTest();
    }).detach();
    return true;
}

} // namespace platform
