// In-window menu binding for systems without a native menu bar: the bar itself is drawn by the UI
// layer (ui_layer.cpp) from the attached binding; the dialogs are the UI layer's modal boxes.
// Main thread.
#if !defined(_WIN32)

#include <GLFW/glfw3.h>

#include "platform/ui_layer.h"
#include "platform/window_menu.h"

namespace platform {

WindowDialogs attachWindowMenu(GLFWwindow* window, MenuBinding binding) {
    rememberWindowMenuBinding(std::move(binding));
    WindowDialogs dialogs;
    if (!window) return dialogs;
    dialogs.showInfoBox = [window](const std::string& title, const std::string& text) {
        showInfoBoxModal(window, title, text);
    };
    dialogs.askYesNo = [window](const std::string& title, const std::string& text) {
        return askYesNoModal(window, title, text);
    };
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

} // namespace platform

#endif
