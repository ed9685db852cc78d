// Switching the game window between windowed and full-screen mode with glfwSetWindowMonitor; on
// Windows the outer rectangle is put back exactly afterwards. Main thread.
#include "platform/window_mode.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#define GLFW_EXPOSE_NATIVE_WIN32
#endif
#include <GLFW/glfw3.h>
#ifdef _WIN32
#include <GLFW/glfw3native.h>
#endif

namespace platform {

// Measures the client area, without its frame, against each monitor's rectangle in screen
// coordinates. With two 1920-wide monitors side by side, a window at x = 1800 and 400 wide covers
// 120 columns of the first and 280 of the second, so the second wins.
GLFWmonitor* currentMonitor(GLFWwindow* window) {
    int windowX = 0, windowY = 0, windowW = 0, windowH = 0;
    glfwGetWindowPos(window, &windowX, &windowY);
    glfwGetWindowSize(window, &windowW, &windowH);

    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    GLFWmonitor* best = glfwGetPrimaryMonitor();
    // Starting at zero with a strict comparison keeps the primary monitor when nothing overlaps,
    // and the earlier monitor on a tie.
    long bestArea = 0;
    for (int i = 0; i < count; ++i) {
        const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
        if (!mode) continue;
        int monitorX = 0, monitorY = 0;
        glfwGetMonitorPos(monitors[i], &monitorX, &monitorY);
        long overlapW = std::min(windowX + windowW, monitorX + mode->width) - std::max(windowX, monitorX);
        long overlapH = std::min(windowY + windowH, monitorY + mode->height) - std::max(windowY, monitorY);
        // Each side is clamped before multiplying: for a monitor diagonally away, -100 times -50
        // would otherwise count as an area of 5000.
        long area = std::max(0L, overlapW) * std::max(0L, overlapH);
        if (area > bestArea) {
            bestArea = area;
            best = monitors[i];
        }
    }
    return best;
}

namespace {

void rememberOuterRectangle([[maybe_unused]] GLFWwindow* window, WindowPlacement& saved) {
    // Cleared first, so a failed query cannot leave the rectangle of an earlier switch marked as
    // valid.
    saved.hasOuter = false;
#ifdef _WIN32
    RECT outer{};
    if (HWND hwnd = glfwGetWin32Window(window); hwnd && GetWindowRect(hwnd, &outer)) {
        saved.hasOuter = true;
        saved.outerLeft = outer.left;
        saved.outerTop = outer.top;
        saved.outerRight = outer.right;
        saved.outerBottom = outer.bottom;
    }
#endif
}

void restoreOuterRectangle([[maybe_unused]] GLFWwindow* window, const WindowPlacement& saved) {
    if (!saved.hasOuter) return;
#ifdef _WIN32
    if (HWND hwnd = glfwGetWin32Window(window))
        SetWindowPos(hwnd, nullptr, saved.outerLeft, saved.outerTop, saved.outerRight - saved.outerLeft,
                     saved.outerBottom - saved.outerTop, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
#endif
}

} // namespace

bool toggleFullscreen(GLFWwindow* window, WindowPlacement& saved) {
    if (!window) return false;
    // GLFW reports a monitor only for a full-screen window, so the current mode needs no flag of
    // its own.
    if (glfwGetWindowMonitor(window)) {
        // Back to the remembered placement; a placement never taken falls back to the default size.
        int width = saved.width > 0 ? saved.width : 1280;
        int height = saved.height > 0 ? saved.height : 720;
        glfwSetWindowMonitor(window, nullptr, saved.x, saved.y, width, height, GLFW_DONT_CARE);
        // Must follow the switch to windowed mode, since it overrides the size and position set
        // there.
        restoreOuterRectangle(window, saved);
        return false;
    }
    GLFWmonitor* monitor = currentMonitor(window);
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode) return false; // no monitor to fill: stay windowed
    // Read after the last early return and before the switch, so a refused switch leaves the old
    // placement intact and the full-screen size is never saved.
    glfwGetWindowPos(window, &saved.x, &saved.y);
    glfwGetWindowSize(window, &saved.width, &saved.height);
    rememberOuterRectangle(window, saved);
    glfwSetWindowMonitor(window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
    return true;
}

} // namespace platform
