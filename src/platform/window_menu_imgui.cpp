// In-window menu binding for systems without a native menu bar: the bar itself and the boxes are
// drawn by the game's UI layer (src/ui) from the attached binding, so this binding only remembers it
// and offers the quit message. Main thread.
#if !defined(_WIN32)

#include <GLFW/glfw3.h>

#include "platform/window_menu.h"

namespace platform {

WindowDialogs attachWindowMenu(GLFWwindow* window, MenuBinding binding) {
    rememberWindowMenuBinding(std::move(binding));
    WindowDialogs dialogs;
    if (!window) return dialogs;
    // The boxes are the UI layer's (the caller fills them in), since no window system box exists here.
    // The equivalent of the quit message: the loop sees the close flag after the current frame.
    dialogs.postQuit = [window] { glfwSetWindowShouldClose(window, GLFW_TRUE); };
    return dialogs;
}

bool menuDrawnInWindow() {
    return true;
}

bool openNativeMenu() {
    return false;
}

int takeNativeMenuCommands() {
    return 0;
}

int takeNativeMenuClosings() {
    return 0;
}

} // namespace platform

#endif
