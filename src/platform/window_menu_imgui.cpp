// In-window menu binding for systems without a native menu bar: the bar itself is drawn by the UI
// layer (ui_layer.cpp); this file wires the command logic's box and quit operations to it.
// Main thread.
#if !defined(_WIN32)

#include <GLFW/glfw3.h>

#include "core/menu/menu.h"
#include "platform/ui_layer.h"
#include "platform/window_menu.h"

namespace platform {

void attachWindowMenu(GLFWwindow* window) {
    if (!window) return;
    core::MenuPlatform ops;
    ops.showInfoBox = [window](const std::wstring& title, const std::wstring& text) {
        showInfoBoxModal(window, core::toUtf8(title), core::toUtf8(text));
    };
    ops.askYesNo = [window](const std::wstring& title, const std::wstring& text) {
        return askYesNoModal(window, core::toUtf8(title), core::toUtf8(text));
    };
    // The equivalent of the quit message: the loop sees the close flag after the current frame.
    ops.postQuit = [window] { glfwSetWindowShouldClose(window, GLFW_TRUE); };
    core::setMenuPlatform(std::move(ops));
}

bool menuDrawnInWindow() {
    return true;
}

} // namespace platform

#endif
