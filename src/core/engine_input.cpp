// The engine's input step: polls GLFW's keys, buttons and cursor into a plain snapshot and hands it
// to the player controller. Main thread, first step of every frame's update; writes the camera fields,
// the player velocity, the inventory and (through the controller) world cells.
#include <GLFW/glfw3.h>

#include "core/engine.h"
#include "core/logic/player.h"

namespace core {

namespace {

bool keyDown(GLFWwindow* window, int key) {
    return glfwGetKey(window, key) == GLFW_PRESS;
}

InputSnapshot pollInput(GLFWwindow* window) {
    InputSnapshot input;
    input.escape = keyDown(window, GLFW_KEY_ESCAPE);
    input.forward = keyDown(window, GLFW_KEY_W);
    input.backward = keyDown(window, GLFW_KEY_S);
    input.left = keyDown(window, GLFW_KEY_A);
    input.right = keyDown(window, GLFW_KEY_D);
    input.jump = keyDown(window, GLFW_KEY_SPACE);
    for (int i = 0; i < world::HOTBAR_SLOTS; ++i) input.digits[size_t(i)] = keyDown(window, GLFW_KEY_1 + i);
    input.removeButton = glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS;
    input.placeButton = glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_RIGHT) == GLFW_PRESS;
    glfwGetCursorPos(window, &input.cursorX, &input.cursorY);
    return input;
}

} // namespace

void Engine::processInput(float dt) {
    InputSnapshot input = pollInput(window);
    if (uiOwnsKeys) {
        // The inventory screen has the keyboard: its Escape closes it and must not quit the game.
        InputSnapshot keysReleased;
        keysReleased.removeButton = input.removeButton;
        keysReleased.placeButton = input.placeButton;
        keysReleased.cursorX = input.cursorX;
        keysReleased.cursorY = input.cursorY;
        input = keysReleased;
    }
    if (uiHasInput) {
        // The menu or a box owns the mouse; the keys still walk, and gravity goes on.
        input.mouseCaptured = false;
        input.removeButton = false;
        input.placeButton = false;
    }

    PlayerView view{cameraPos, cameraFront, cameraUp, yaw, pitch, playerBoxMin, playerBoxMax, playerVelocity};
    bool requestClose = updatePlayer(playerController, input, dt, view, world, inventory);
    cameraPos = view.cameraPos;
    cameraFront = view.cameraFront;
    yaw = view.yaw;
    pitch = view.pitch;
    playerVelocity = view.velocity;

    // Only sets the flag: the rest of this frame, its render included, still runs.
    if (requestClose) glfwSetWindowShouldClose(window, GLFW_TRUE);
}

} // namespace core
