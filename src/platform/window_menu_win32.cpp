// Native Win32 menu bar on the game window: builds the bar, replaces the window procedure to receive
// WM_COMMAND and the keyboard's menu request, and shows the command logic's boxes with MessageBoxW. The
// same procedure keeps the game's heartbeat going while the main thread sits in a modal loop (the
// menu's, the window's move and size loop, a box): a timer runs the modal-loop pump, and a quit asked
// for meanwhile (console, end of session) ends the loop. At the end of the session it lets the game
// save before Windows ends the process. Main thread (window messages). Writes only the process-wide
// state below; the bar belongs to the window, which GLFW destroys.
#define GLFW_EXPOSE_NATIVE_WIN32
#include <windows.h>

#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <spdlog/spdlog.h>

#include <string>

#include "platform/console_events.h"
#include "platform/modal_pump.h"
#include "platform/window_menu.h"

namespace platform {

HWND menuWindowHandle = nullptr;
HMENU menuBar = nullptr;
WNDPROC previousWindowProc = nullptr;

bool keyMenuRequested = false; // openNativeMenu posted SC_KEYMENU and it has not arrived yet
int commandsRun = 0;           // commands chosen in the bar, for takeNativeMenuCommands
bool menuLoopOpen = false;     // between WM_ENTERMENULOOP and WM_EXITMENULOOP
int menuLoopsClosed = 0;       // menu loops ended, for takeNativeMenuClosings
int modalLoops = 0;            // modal loops open (menu, move/size, boxes): the pump timer runs while > 0
GLFWwindow* gameWindow = nullptr;

constexpr UINT_PTR PUMP_TIMER_ID = 0x51AD;

void enterModalLoop() {
    if (modalLoops++ == 0 && menuWindowHandle)
        SetTimer(menuWindowHandle, PUMP_TIMER_ID, MODAL_PUMP_INTERVAL_MS, nullptr);
}

void leaveModalLoop() {
    if (modalLoops > 0 && --modalLoops == 0 && menuWindowHandle) KillTimer(menuWindowHandle, PUMP_TIMER_ID);
}

// The game is to close while a modal loop holds the main thread: the menu and the move loop end, and
// the game's open box is answered with its default, so the loop sees the close flag at once.
BOOL CALLBACK closeOwnedBox(HWND candidate, LPARAM) {
    wchar_t className[16] = {};
    GetClassNameW(candidate, className, 16);
    if (GetWindow(candidate, GW_OWNER) == menuWindowHandle && std::wstring(className) == L"#32770")
        PostMessageW(candidate, WM_COMMAND, IDCANCEL, 0);
    return TRUE;
}

void endModalLoopsForQuit() {
    if (menuLoopOpen) EndMenu();
    ReleaseCapture(); // ends a move or size loop
    EnumThreadWindows(GetCurrentThreadId(), &closeOwnedBox, 0);
}

void onPumpTimer() {
    runModalPump();
    if (gameWindow && glfwWindowShouldClose(gameWindow)) endModalLoopsForQuit();
}

LRESULT CALLBACK menuWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_ENTERMENULOOP:
        menuLoopOpen = true;
        enterModalLoop();
        break;
    case WM_EXITMENULOOP:
        menuLoopOpen = false;
        ++menuLoopsClosed;
        leaveModalLoop();
        break;
    case WM_ENTERSIZEMOVE:
        enterModalLoop();
        break;
    case WM_EXITSIZEMOVE:
        leaveModalLoop();
        break;
    case WM_TIMER:
        if (wParam == PUMP_TIMER_ID) {
            onPumpTimer();
            return 0;
        }
        break;
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // The session ends once this returns: the game saves now, from inside the event poll.
        if (wParam) runSessionEndSave();
        return 0;
    default:
        break;
    }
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
    gameWindow = window;
    // A box is a modal loop like the menu's: the pump timer keeps the game's steps going under it.
    dialogs.showInfoBox = [](const std::string& title, const std::string& text) {
        enterModalLoop();
        MessageBoxW(menuWindowHandle, wide(text).c_str(), wide(title).c_str(), MB_OK | MB_ICONINFORMATION);
        leaveModalLoop();
    };
    dialogs.askYesNo = [](const std::string& title, const std::string& text) {
        enterModalLoop();
        const int answer = MessageBoxW(menuWindowHandle, wide(text).c_str(), wide(title).c_str(),
                                       MB_YESNO | MB_ICONQUESTION);
        leaveModalLoop();
        return answer == IDYES;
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

int takeNativeMenuClosings() {
    int count = menuLoopsClosed;
    menuLoopsClosed = 0;
    return count;
}

} // namespace platform
