// The window menu's platform binding: attaches the menu bar to the game window and offers the window
// system's boxes and quit message back. It knows nothing of the commands behind the items: the engine
// hands it the bar as plain values (UTF-8 texts, command ids) and a handler to run a chosen id.
// Main thread. Windows: a native Win32 menu bar (window_menu_win32.cpp); elsewhere the bar is drawn
// in the window by the UI layer.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct GLFWwindow;

namespace platform {

/// One entry of a drop-down: a command id and its label ("Text\tShortcut"); id 0 is a separator.
struct MenuEntry {
    int id = 0;
    std::string labelUtf8;
};

/// One drop-down of the bar, in the order the bar shows them.
struct MenuColumn {
    std::string titleUtf8;
    std::vector<MenuEntry> entries;
};

/// What the binding needs from the engine.
struct MenuBinding {
    std::vector<MenuColumn> bar;
    /// Runs the command of a chosen item; false for an id it does not know. The in-window bar reports
    /// its choice through the UI frame instead, so only native bars call it.
    std::function<bool(int id)> runCommand;
    /// The command that Ctrl+<letter> (an upper-case ASCII letter) stands for, or 0.
    std::function<int(char letter)> commandForShortcut;
};

/// The window system's operations that commands use, with UTF-8 texts.
struct WindowDialogs {
    std::function<void(const std::string& title, const std::string& text)> showInfoBox;
    /// A question box with "Ja" and "Nein"; true for "Ja".
    std::function<bool(const std::string& title, const std::string& text)> askYesNo;
    /// The quit message with exit code 0 (outside Windows: the window's close flag).
    std::function<void()> postQuit;
};

/// Builds the menu bar on `window` from `binding` and returns the dialogs that go with it. Without a
/// native handle (Windows) the window simply has no menu; the dialogs still work. Where the menu is
/// drawn in the window, the boxes are left empty for the caller to fill with the in-window ones.
WindowDialogs attachWindowMenu(GLFWwindow* window, MenuBinding binding);
/// Forgets the binding (its handlers refer to the engine). The native bar goes with its window.
void detachWindowMenu();

/// The binding attached last; empty before the first and after detachWindowMenu.
const MenuBinding& windowMenuBinding();
/// Keeps `binding` as the attached one (each system's attachWindowMenu calls it).
void rememberWindowMenuBinding(MenuBinding binding);

/// True when the menu bar is drawn inside the window by the UI layer (every system but Windows).
bool menuDrawnInWindow();

/// Native menu bar only (Windows): enters the bar's keyboard mode, as a lone Alt or F10 does in any
/// Windows program, once the window's messages are next polled. The caller releases the cursor first,
/// so the mouse can reach the bar too. False where the menu is drawn in the window.
bool openNativeMenu();

/// Native menu bar only: how many commands the bar ran since the last call (0 elsewhere).
int takeNativeMenuCommands();

/// Native menu bar only: how many times the bar's own loop ended since the last call (a command
/// chosen, Escape, a click elsewhere), so the game's idea of an open bar follows the real one.
int takeNativeMenuClosings();

} // namespace platform
