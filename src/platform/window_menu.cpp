// The binding attached last, shared by the native bar, the in-window bar and the shortcut keys.
// Main thread.
#include "platform/window_menu.h"

namespace platform {

namespace {
MenuBinding& attachedBinding() {
    static MenuBinding binding;
    return binding;
}
} // namespace

const MenuBinding& windowMenuBinding() {
    return attachedBinding();
}

void rememberWindowMenuBinding(MenuBinding binding) {
    attachedBinding() = std::move(binding);
}

void detachWindowMenu() {
    attachedBinding() = {};
}

} // namespace platform
