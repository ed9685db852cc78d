// Events the test suite raises inside the running game, where the system offers no way to send them
// from outside (Wine cannot close a console, and a crash must happen in the game's own process):
// honoured only with the option --test-events, never from the environment alone. A watcher thread
// waits for the trigger file and then raises the event through the same routine the system would
// run: the console handler, or an unhandled exception that the crash-dump writer catches.
#pragma once

#include <string>

namespace platform {

/// The file whose appearance in the working directory raises the event.
inline constexpr const char* TEST_EVENT_TRIGGER = "quaderra-test-event";
/// The variable naming the event: "console-close" (the console's close button: the console handler
/// on Windows, SIGHUP elsewhere) or "crash" (an access violation on Windows, an abort elsewhere).
inline constexpr const char* TEST_EVENT_VARIABLE = "QUADERRA_TEST_EVENT";

/// Starts the watcher for `event` (the variable's value). An empty or unknown event is reported and
/// nothing is watched. Returns whether a watcher runs.
bool startTestEventWatcher(const std::string& event);

} // namespace platform
