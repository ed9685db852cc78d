// The game's heartbeat while the main thread is held by a modal loop: a box (native or in-window), the
// native menu bar's loop, or the window's move and size loop. The engine installs one pump (its fixed
// steps and network polls); the modal loops call runModalPump every few dozen milliseconds.
// Main thread only.
#pragma once

#include <functional>

namespace platform {

/// Interval at which modal loops run the pump.
inline constexpr unsigned MODAL_PUMP_INTERVAL_MS = 25;

/// Installs the pump (empty: none). The engine clears it before it goes.
void setModalPump(std::function<void()> pump);

/// Runs the pump once, unless there is none or a pump is already running further up the stack (a box
/// opened from inside the pump gets no nested heartbeat).
void runModalPump();

} // namespace platform
