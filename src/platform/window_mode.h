// Switching the game window between windowed and full-screen mode. Main thread.
// Reads the window's position, size and monitor; writes them through the window system.
#pragma once

struct GLFWwindow;
struct GLFWmonitor;

namespace platform {

/// Where the window was before it went full screen, so it can return there.
struct WindowPlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    /// Windows: the outer rectangle (frame, title and menu bar included) in screen coordinates. The
    /// window system restores only the client size and knows nothing of the native menu bar, so
    /// without it every return from full screen would lose the bar's height.
    bool hasOuter = false;
    int outerLeft = 0, outerTop = 0, outerRight = 0, outerBottom = 0;
};

/// The monitor that holds the largest part of the window (the primary one when none does).
GLFWmonitor* currentMonitor(GLFWwindow* window);

/// Windowed -> full screen on the window's current monitor at that monitor's video mode, remembering
/// the placement in `saved`; full screen -> back to the placement in `saved`.
/// Returns true when the window is full screen afterwards.
bool toggleFullscreen(GLFWwindow* window, WindowPlacement& saved);

} // namespace platform
