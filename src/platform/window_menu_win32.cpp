// Native Win32 menu bar on the game window: builds the bar, replaces the window procedure to receive
// WM_COMMAND and shows the command logic's boxes with MessageBoxW. Main thread (window messages).
// Writes only the process-wide handles below; the bar belongs to the window, which GLFW destroys.
#define GLFW_EXPOSE_NATIVE_WIN32
#include <windows.h>

#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include "core/menu/menu.h"
#include "platform/window_menu.h"

namespace platform {

HWND menuWindowHandle = nullptr;
HMENU menuBar = nullptr;
WNDPROC previousWindowProc = nullptr;

LRESULT CALLBACK menuWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_COMMAND) return CallWindowProcW(previousWindowProc, hwnd, message, wParam, lParam);
    int id = int(LOWORD(wParam));
    if (core::handleMenuCommand(id)) return 0;
    return CallWindowProcW(previousWindowProc, hwnd, message, wParam, lParam);
}

namespace {
HMENU buildDropDown(const core::MenuDefinition& menu) {
    HMENU dropDown = CreatePopupMenu();
    for (const core::MenuItem& item : menu.items) {
        if (item.id == 0) {
            AppendMenuW(dropDown, MF_SEPARATOR, 0, nullptr);
        } else {
            std::wstring label(item.label); // AppendMenuW needs a terminated string
            AppendMenuW(dropDown, MF_STRING, UINT_PTR(item.id), label.c_str());
        }
    }
    return dropDown;
}
} // namespace

void attachWindowMenu(GLFWwindow* window) {
    menuWindowHandle = glfwGetWin32Window(window);
    if (!menuWindowHandle) return;

    core::MenuPlatform ops;
    ops.showInfoBox = [](const std::wstring& title, const std::wstring& text) {
        MessageBoxW(menuWindowHandle, text.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
    };
    ops.postQuit = [] { PostQuitMessage(0); };
    ops.askYesNo = [](const std::wstring& title, const std::wstring& text) {
        return MessageBoxW(menuWindowHandle, text.c_str(), title.c_str(), MB_YESNO | MB_ICONQUESTION) ==
               IDYES;
    };
    core::setMenuPlatform(std::move(ops));

    // "Spiel", "Optionen", "Hilfe" in order, each with its items and separators.
    HMENU dropDowns[3] = {};
    auto layout = core::menuBarLayout();
    for (size_t i = 0; i < layout.size() && i < 3; ++i) dropDowns[i] = buildDropDown(layout[i]);
    menuBar = CreateMenu();
    for (size_t i = 0; i < layout.size() && i < 3; ++i) {
        std::wstring title(layout[i].title);
        AppendMenuW(menuBar, MF_POPUP, reinterpret_cast<UINT_PTR>(dropDowns[i]), title.c_str());
    }
    SetMenu(menuWindowHandle, menuBar);
    previousWindowProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(menuWindowHandle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&menuWindowProc)));
}

bool menuDrawnInWindow() {
    return false;
}

} // namespace platform
