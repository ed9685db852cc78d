// Window menu command logic: the hooks, the command table and handleMenuCommand. Free of platform types;
// it reaches the platform only through the two operations in MenuPlatform. Main thread.
#pragma once

#include <functional>

namespace core {

inline std::function<void()> onSaveWorld;
inline std::function<void()> onQuit;
inline std::function<void()> onToggleFullscreen;

} // namespace core
