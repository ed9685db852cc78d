// Starting the window system: its error callback, glfwInit, and on Windows the pins that keep GLFW's
// game-controller libraries loaded until the process ends. Main thread; changes only the process's
// module references and GLFW's error callback; writes the library's error reports to the log.
//
// Why the pins: glfwInit asks XInput for controllers, which starts the library's own update thread;
// glfwTerminate closes the library again. Its unload handler stops that thread by waiting for an event
// the thread signals just before it returns, so the loader can unmap the library while the thread
// still has its last instructions to run there (seen under Wine as a page fault on execute access on a
// thread of that library, at exit). DirectInput's thread, started once a controller is acquired, is
// waited for half a second only. A pinned library stays mapped until the process ends, when its
// threads are ended before any library's exit handler runs.
#include "platform/window_system.h"

#include <GLFW/glfw3.h>
#include <spdlog/spdlog.h>

#include "utils/log_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace platform {

namespace {

#ifdef _WIN32
// Every library GLFW's Windows back end may open for controllers (it takes the first XInput that
// loads).
constexpr const char* CONTROLLER_LIBRARIES[] = {"xinput1_4.dll", "xinput1_3.dll", "xinput9_1_0.dll",
                                                "xinput1_2.dll", "xinput1_1.dll", "dinput8.dll"};

void pinControllerLibraries() {
    for (const char* name : CONTROLLER_LIBRARIES) {
        HMODULE module = nullptr;
        // Fails, changing nothing, for a library that is not loaded.
        ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &module);
    }
}
#endif

// GLFW says why a call failed only through this callback (glfwInit itself returns a bare false); it
// stays installed for the whole run, so a failed window or context creation names its reason too.
void logWindowSystemError(int code, const char* description) {
    spdlog::error("[window] GLFW error {:#x}: {}", code, utils::clipForLog(description ? description : ""));
}

} // namespace

bool startWindowSystem() {
    glfwSetErrorCallback(logWindowSystemError);
    if (!glfwInit()) return false;
#ifdef _WIN32
    pinControllerLibraries();
#endif
    return true;
}

} // namespace platform
