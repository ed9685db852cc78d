// Looks the Wine tests take at their X server: whether a window is shown.
// Test thread; each call opens and closes its own connection to the current DISPLAY.
#pragma once

#include <string>

namespace xprobe {

/// Whether the X window `id` (as xdotool prints it) is mapped and shown.
bool viewable(const std::string& id);

} // namespace xprobe
