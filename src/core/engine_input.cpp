// The engine's input step: takes the presses and the cursor travel recorded by the input callbacks since
// the last frame, polls the held keys and buttons, and hands both to the player controller. Escape
// closes an open screen or menu bar before it quits. Main thread, first step of every frame's update; the
// controller writes the player's state, the inventory and world cells.
#include <GLFW/glfw3.h>

#include "core/engine.h"
#include "core/game/player.h"
#include "platform/input_events.h"

namespace core {

namespace {

// Degrees per unit of cursor travel; the default is MOUSE_SENSITIVITY, written as a double so that
// messages show 0.1 rather than the float's widened digits.
const utils::NumberSetting MOUSE_SENSITIVITY_SETTING{"input.mouse_sensitivity", 0.1, 0.001, 10.0};
// Whole degrees of the vertical field of view.
const utils::IntSetting FIELD_OF_VIEW_SETTING{"render.fov", 45, 30, 110};

bool keyDown(GLFWwindow* window, int key) {
    return glfwGetKey(window, key) == GLFW_PRESS;
}

bool buttonDown(GLFWwindow* window, int button) {
    return glfwGetMouseButton(window, button) == GLFW_PRESS;
}

// Presses since the last frame, held state now.
game::InputSnapshot takeInput(GLFWwindow* window, platform::InputEvents& events) {
    game::InputSnapshot input;
    input.forward = keyDown(window, GLFW_KEY_W);
    input.backward = keyDown(window, GLFW_KEY_S);
    input.left = keyDown(window, GLFW_KEY_A);
    input.right = keyDown(window, GLFW_KEY_D);
    input.jump = keyDown(window, GLFW_KEY_SPACE);
    input.sink = keyDown(window, GLFW_KEY_LEFT_SHIFT);
    input.flightToggles = events.takeKeyPresses(GLFW_KEY_F);
    for (int i = 0; i < world::HOTBAR_SLOTS; ++i)
        input.digits[size_t(i)] = events.takeKeyPresses(GLFW_KEY_1 + i) > 0;
    input.removePresses = events.takeButtonPresses(GLFW_MOUSE_BUTTON_LEFT);
    input.removeButton = buttonDown(window, GLFW_MOUSE_BUTTON_LEFT);
    input.placePresses = events.takeButtonPresses(GLFW_MOUSE_BUTTON_RIGHT);
    input.placeButton = buttonDown(window, GLFW_MOUSE_BUTTON_RIGHT);
    // The events' own times: the player controller clamps them into this frame.
    const double now = glfwGetTime();
    input.removePressedAgo = float(now - events.buttonPressTime(GLFW_MOUSE_BUTTON_LEFT));
    input.removeReleasedAgo = float(now - events.buttonReleaseTime(GLFW_MOUSE_BUTTON_LEFT));
    input.placePressedAgo = float(now - events.buttonPressTime(GLFW_MOUSE_BUTTON_RIGHT));
    input.placeReleasedAgo = float(now - events.buttonReleaseTime(GLFW_MOUSE_BUTTON_RIGHT));
    platform::PointerTravel travel = events.takeTravel();
    input.lookDx = travel.dx;
    input.lookDy = travel.dy;
    input.mouseCaptured = events.captured();
    return input;
}

} // namespace

void Engine::readViewSettings() {
    playerController.mouseSensitivity =
        float(MOUSE_SENSITIVITY_SETTING.read(settings).value_or(double(game::MOUSE_SENSITIVITY)));
    gfx.fieldOfViewDegrees = float(FIELD_OF_VIEW_SETTING.read(settings));
}

void Engine::processInput(float dt) {
    platform::InputEvents& events = platform::inputEvents();
    // Escape closes what is open, the inventory screen or the menu bar; only with nothing open does a
    // press quit. One place takes every Escape press.
    bool requestClose = false;
    for (int presses = events.takeKeyPresses(GLFW_KEY_ESCAPE); presses > 0; --presses) {
        if (settingsScreen.open) {
            closeSettingsScreen();
        } else if (uiState.inventoryOpen) {
            setInventoryOpen(false);
        } else if (uiState.menuBarOpen) {
            uiState.menuBarOpen = false;
            setCursorCaptured(true);
        } else {
            requestClose = true;
        }
    }

    game::InputSnapshot input = takeInput(window, events);
    input.escape = requestClose;
    if (invertMouse) input.lookDy = -input.lookDy;
    if (uiState.uiOwnsKeys) {
        // The inventory screen has the keyboard: no walking, jumping, digits or flight toggles.
        game::InputSnapshot keysReleased;
        keysReleased.removePresses = input.removePresses;
        keysReleased.removeButton = input.removeButton;
        keysReleased.placePresses = input.placePresses;
        keysReleased.placeButton = input.placeButton;
        keysReleased.removePressedAgo = input.removePressedAgo;
        keysReleased.removeReleasedAgo = input.removeReleasedAgo;
        keysReleased.placePressedAgo = input.placePressedAgo;
        keysReleased.placeReleasedAgo = input.placeReleasedAgo;
        keysReleased.lookDx = input.lookDx;
        keysReleased.lookDy = input.lookDy;
        keysReleased.mouseCaptured = input.mouseCaptured;
        input = keysReleased;
    }
    if (uiState.uiHasInput) {
        // The menu or a box owns the mouse; the keys still walk, and gravity goes on.
        input.mouseCaptured = false;
        input.removePresses = input.placePresses = 0;
        input.removeButton = input.placeButton = false;
    }

    judgeStartPosition(dt); // engine_stream.cpp: a saved position waits for its ground
    const glm::vec3 eyeBefore = playerController.view.cameraPos;
    bool close = game::updatePlayer(playerController, input, dt, world, inventory);
    holdPlayerInLoadedArea(eyeBefore); // engine_stream.cpp: never into a chunk that is not loaded yet

    // Only sets the flag: the rest of this frame, its render included, still runs.
    if (close) glfwSetWindowShouldClose(window, GLFW_TRUE);
}

} // namespace core
