// Quit requests from the console and the system (see the header). The handlers only store a flag,
// which the main loop reads once per frame and the modal-loop pump while a box or menu is open; they
// never touch the game.
#include "platform/console_events.h"

#include <atomic>
#include <csignal>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

namespace platform {

namespace {

std::atomic<bool> quitRequested{false};

std::function<void()>& sessionEndSave() {
    static std::function<void()> save;
    return save;
}

#ifdef _WIN32
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        requestQuitFromOutside();
        // Returning would let the system end the process now, before the main thread has saved:
        // this thread waits instead, and the process's normal exit (with its own exit code) ends it.
        // Should saving take longer than the system allows, the system ends the process itself.
        ::Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}
#else
extern "C" void onQuitSignal(int signal) {
    // A second signal ends the program the usual way: a player who presses Ctrl+C twice means it.
    // Only async-signal-safe work here: the reset and a lock-free store.
    std::signal(signal, SIG_DFL);
    quitRequested.store(true);
}
#endif

} // namespace

void requestQuitFromOutside() {
    quitRequested.store(true);
}

bool quitRequestedFromOutside() {
    return quitRequested.load();
}

void setSessionEndSave(std::function<void()> save) {
    sessionEndSave() = std::move(save);
}

void runSessionEndSave() {
    requestQuitFromOutside();
    if (std::function<void()> save = std::exchange(sessionEndSave(), nullptr)) save();
}

void raiseConsoleCloseForTest() {
#ifdef _WIN32
    onConsoleEvent(CTRL_CLOSE_EVENT);
#else
    std::raise(SIGHUP);
#endif
}

void installQuitRequestHandlers() {
#ifdef _WIN32
    // A parent may have set its console to ignore Ctrl+C (and the setting is inherited): Ctrl+C is
    // to save and quit like the other console events, so the game takes it back.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    ::SetConsoleCtrlHandler(&onConsoleEvent, TRUE);
#else
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, &onQuitSignal);
#endif
}

} // namespace platform
