// Starting the window system (GLFW) so that its end leaves no thread without its code. Main thread.
// On Windows, pins the game-controller libraries GLFW opens; elsewhere only starts GLFW.
#pragma once

namespace platform {

/// Installs the error callback that logs GLFW's reasons ("[window] GLFW error 0x10008: X11: Failed to
/// open display :0"), glfwInit, then (Windows) keeps the game-controller libraries GLFW opened loaded for the
/// rest of the process: glfwTerminate closes them, and a library that unloads while a thread of its own is
/// still on its way out takes the code from under that thread. False when glfwInit fails.
bool startWindowSystem();

} // namespace platform
