// The one modal-loop pump of the process. Main thread only.
#include "platform/modal_pump.h"

#include <utility>

namespace platform {

namespace {
std::function<void()>& installedPump() {
    static std::function<void()> pump;
    return pump;
}
bool pumping = false;
} // namespace

void setModalPump(std::function<void()> pump) {
    installedPump() = std::move(pump);
}

void runModalPump() {
    if (pumping || !installedPump()) return;
    // A copy: the pump may replace itself (the engine clearing it on its way out).
    std::function<void()> pump = installedPump();
    struct Running {
        Running() { pumping = true; }
        ~Running() { pumping = false; }
    } running;
    pump();
}

} // namespace platform
