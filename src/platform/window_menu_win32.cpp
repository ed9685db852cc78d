// Native Win32 menu bar on the game window: builds the bar, replaces the window procedure to receive
// WM_COMMAND and the keyboard's menu request, and shows the command logic's boxes with MessageBoxW. Main
// thread (window messages). Writes only the process-wide handles below; the bar belongs to the window, which
// GLFW destroys.
#define GLFW_EXPOSE_NATIVE_WIN32
#include <windows.h>

#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <spdlog/spdlog.h>

#include <string>

#include "platform/window_menu.h"

namespace platform {

HWND menuWindowHandle = nullptr;
HMENU menuBar = nullptr;
WNDPROC previousWindowProc = nullptr;

bool keyMenuRequested = false; // openNativeMenu posted SC_KEYMENU and it has not arrived yet
int commandsRun = 0;           // commands chosen in the bar, for takeNativeMenuCommands

LRESULT CALLBACK menuWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && HIWORD(wParam) == 0) {
        const MenuBinding& binding = windowMenuBinding();
        if (binding.runCommand && binding.runCommand(int(LOWORD(wParam)))) {
            ++commandsRun;
            return 0;
        }
    }
    // GLFW 3.3's window procedure drops SC_KEYMENU, so Alt and F10 never reach the bar on their own.
    // The request posted by openNativeMenu goes to the default procedure, which runs the bar's
    // keyboard loop; every other SC_KEYMENU (Alt held for mouse look, Alt+Space) is still dropped.
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_KEYMENU && keyMenuRequested) {
        keyMenuRequested = false;
        spdlog::info("[menu] menu bar opened from the keyboard");
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    return CallWindowProcW(previousWindowProc, hwnd, message, wParam, lParam);
}

namespace {
// The binding's texts are UTF-8; the window system's wide functions take UTF-16.
std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring text(size_t(length > 0 ? length : 0), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), text.data(), length);
    return text;
}

HMENU buildDropDown(const MenuColumn& column) {
    HMENU dropDown = CreatePopupMenu();
    for (const MenuEntry& entry : column.entries) {
        if (entry.id == 0)
            AppendMenuW(dropDown, MF_SEPARATOR, 0, nullptr);
        else
            AppendMenuW(dropDown, MF_STRING, UINT_PTR(entry.id), wide(entry.labelUtf8).c_str());
    }
    return dropDown;
}
} // namespace

WindowDialogs attachWindowMenu(GLFWwindow* window, MenuBinding binding) {
    rememberWindowMenuBinding(std::move(binding));
    WindowDialogs dialogs;
    menuWindowHandle = window ? glfwGetWin32Window(window) : nullptr;
    dialogs.showInfoBox = [](const std::string& title, const std::string& text) {
        MessageBoxW(menuWindowHandle, wide(text).c_str(), wide(title).c_str(), MB_OK | MB_ICONINFORMATION);
    };
    dialogs.askYesNo = [](const std::string& title, const std::string& text) {
        return MessageBoxW(menuWindowHandle, wide(text).c_str(), wide(title).c_str(),
                           MB_YESNO | MB_ICONQUESTION) == IDYES;
    };
    dialogs.postQuit = [] { PostQuitMessage(0); };
    if (!menuWindowHandle) return dialogs;

    // The drop-downs in the binding's order, each with its items and separators.
    const MenuBinding& attached = windowMenuBinding();
    menuBar = CreateMenu();
    for (const MenuColumn& column : attached.bar)
        AppendMenuW(menuBar, MF_POPUP, reinterpret_cast<UINT_PTR>(buildDropDown(column)),
                    wide(column.titleUtf8).c_str());
    SetMenu(menuWindowHandle, menuBar);
    previousWindowProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(menuWindowHandle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&menuWindowProc)));
    return dialogs;
}

bool menuDrawnInWindow() {
    return false;
}

bool openNativeMenu() {
    if (!menuWindowHandle || !menuBar) return false;
    keyMenuRequested = true;
    // lParam 0: opened from the keyboard without a mnemonic, so the bar's first menu is selected.
    return PostMessageW(menuWindowHandle, WM_SYSCOMMAND, SC_KEYMENU, 0) != 0;
}

int takeNativeMenuCommands() {
    int count = commandsRun;
    commandsRun = 0;
    return count;
}

} // namespace platform
