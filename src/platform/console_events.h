// Quit requests from outside the window: the console's close button, a log-off or shutdown and
// Ctrl+C on Windows; SIGINT, SIGTERM and SIGHUP (the terminal closing) elsewhere. Each becomes a
// request the main loop reads like the menu's quit command, so the world is saved as on any exit.
// The handlers run on a thread or in a signal context of the system's choosing and only set a flag
// and wake the event wait; everything else stays on the main thread.
#pragma once

#include <functional>

namespace platform {

/// Installs the handlers. Windows: the console handler answers every console event by asking the
/// game to quit and then holds the event until the process ends, because the system ends the process
/// as soon as a close, log-off or shutdown event returns (it allows about 5 s). Elsewhere: the first
/// SIGINT, SIGTERM or SIGHUP asks the game to quit, a second one ends it at once.
void installQuitRequestHandlers();

/// True once one of the handled events has asked the game to quit.
bool quitRequestedFromOutside();

/// Asks the game to quit as the handlers do (the handlers and tests call it).
void requestQuitFromOutside();

/// The console's close button as the system reports it, for the test suite (test_events.h): on
/// Windows the installed console handler runs with CTRL_CLOSE_EVENT on the calling thread (and holds
/// it, as it holds the system's thread); elsewhere SIGHUP is raised. Returns only elsewhere.
void raiseConsoleCloseForTest();

/// The end of the Windows session (log-off, shutdown) reaches a program with a window as a window
/// message, not as a console event, and the process may be ended as soon as that message is answered:
/// the game saves from inside it. `save` runs on the main thread, inside the event poll; empty: none.
void setSessionEndSave(std::function<void()> save);
/// Runs the installed save once (the native window procedure calls it).
void runSessionEndSave();

} // namespace platform
