// The window menu's platform binding: attaches the menu bar to the game window and registers the two
// platform operations (information box, quit message) with the command logic. Main thread.
// Windows: a native Win32 menu bar (window_menu_win32.cpp); elsewhere the bar is drawn in the window.
#pragma once

struct GLFWwindow;

namespace platform {

/// Builds the menu bar on `window` and registers the box and quit operations with core::setMenuPlatform.
/// Without a native handle (Windows) the window simply has no menu.
void attachWindowMenu(GLFWwindow* window);

/// True when the menu bar is drawn inside the window by the UI layer (every system but Windows).
bool menuDrawnInWindow();

} // namespace platform
