// Looks the Wine tests take at their X server with Xlib (kept apart: Xlib's macros clash with
// GoogleTest's names). Test thread; opens its own connection to the current DISPLAY for each call.
#include "windows/x_probe.h"

#include <X11/Xlib.h>
namespace xprobe {

// Whether the X window `id` (as xdotool prints it) is mapped and shown.
bool viewable(const std::string& id) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XWindowAttributes attributes{};
    const bool shown = XGetWindowAttributes(display, Window(std::stoul(id)), &attributes) &&
                       attributes.map_state == IsViewable;
    XCloseDisplay(display);
    return shown;
}

} // namespace xprobe
