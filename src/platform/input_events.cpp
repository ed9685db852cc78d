// The input event record and the window-system callbacks that feed it. Main thread only.
#include "platform/input_events.h"

#include <GLFW/glfw3.h>

namespace platform {

// The header repeats the window system's numbers so that it need not include its header. These
// checks stop the build if the two ever differ: the highest key code is 348, so the arrays need
// 349 entries.
static_assert(InputEvents::KEY_CODES == GLFW_KEY_LAST + 1);
static_assert(InputEvents::BUTTONS == GLFW_MOUSE_BUTTON_LAST + 1);
static_assert(InputEvents::ACTION_PRESS == GLFW_PRESS && InputEvents::ACTION_RELEASE == GLFW_RELEASE &&
              InputEvents::ACTION_REPEAT == GLFW_REPEAT);
static_assert(InputEvents::MODIFIER_CONTROL == GLFW_MOD_CONTROL && InputEvents::KEY_A == GLFW_KEY_A &&
              InputEvents::KEY_Z == GLFW_KEY_Z && InputEvents::KEY_LEFT_ALT == GLFW_KEY_LEFT_ALT);

namespace {

// Reading a count also clears it, so each press is handed out once. The range check covers the -1
// that GLFW reports for a key it does not know.
template <size_t N> int take(std::array<int, N>& counts, int index) {
    if (index < 0 || size_t(index) >= N) return 0;
    int count = counts[size_t(index)];
    counts[size_t(index)] = 0;
    return count;
}

template <size_t N> void add(std::array<int, N>& counts, int index) {
    if (index >= 0 && size_t(index) < N) ++counts[size_t(index)];
}

void onKey(GLFWwindow*, int key, int, int action, int mods) {
    inputEvents().keyEvent(key, action, mods);
}
void onButton(GLFWwindow*, int button, int action, int) {
    inputEvents().buttonEvent(button, action, glfwGetTime());
}
void onCursor(GLFWwindow*, double x, double y) {
    inputEvents().cursorEvent(x, y);
}
void onEnter(GLFWwindow*, int entered) {
    // Leaving needs no action: the jump only shows in the first report after the pointer is back.
    if (entered) inputEvents().cursorEntered();
}
void onFocus(GLFWwindow*, int focused) {
    // Regaining the focus re-centres a captured pointer: a jump, not a motion.
    if (focused) inputEvents().cursorEntered();
}

} // namespace

void InputEvents::keyEvent(int key, int action, int mods) {
    // Only the first press counts here, not the auto-repeat. Key 67 with Control gives 'A' + 2,
    // which is 'C'. With eight letters waiting a further one is not stored, but its press is still
    // counted below.
    if (action == ACTION_PRESS && (mods & MODIFIER_CONTROL) && key >= KEY_A && key <= KEY_Z &&
        shortcutCount < shortcuts.size())
        shortcuts[shortcutCount++] = char('A' + (key - KEY_A));
    if (action == ACTION_PRESS) add(keyPresses, key);
    if (action == ACTION_RELEASE) add(keyReleases, key);
    // Alt down, F4 down, F4 up, Alt up: the F4 press clears altAlone, so the last release counts
    // nothing. Alt down, Alt up counts one. Auto-repeat of Alt leaves the flag alone, so a long
    // hold still counts when it ends.
    if (key == KEY_LEFT_ALT) {
        if (action == ACTION_PRESS) altAlone = true;
        if (action == ACTION_RELEASE && altAlone) ++loneAltReleases;
        if (action != ACTION_REPEAT && action != ACTION_PRESS) altAlone = false;
    } else if (action == ACTION_PRESS) {
        altAlone = false;
    }
}

int InputEvents::takeLoneAltReleases() {
    int count = loneAltReleases;
    loneAltReleases = 0;
    return count;
}

void InputEvents::buttonEvent(int button, int action, double timeSeconds) {
    // Checked here as well as in add(), because the two time arrays are indexed directly.
    if (button < 0 || button >= BUTTONS) return;
    if (action == ACTION_PRESS) {
        altAlone = false;
        add(buttonPresses, button);
        buttonPressTimes[size_t(button)] = timeSeconds;
    }
    if (action == ACTION_RELEASE) buttonReleaseTimes[size_t(button)] = timeSeconds;
}

double InputEvents::buttonPressTime(int button) const {
    return button >= 0 && button < BUTTONS ? buttonPressTimes[size_t(button)] : 0.0;
}

double InputEvents::buttonReleaseTime(int button) const {
    return button >= 0 && button < BUTTONS ? buttonReleaseTimes[size_t(button)] : 0.0;
}

void InputEvents::cursorEvent(double x, double y) {
    if (!isCaptured) return;
    // Reports at x = 100, 103 and 110 after a capture give a travel of 10: the first only sets the
    // reference, the others add 3 and 7. Travel adds up until takeTravel() empties it, so several
    // reports within one frame are all kept.
    if (hasReference) {
        travel.dx += x - referenceX;
        travel.dy += y - referenceY;
    }
    referenceX = x;
    referenceY = y;
    hasReference = true;
}

void InputEvents::cursorEntered() {
    hasReference = false;
}

void InputEvents::setCaptured(bool captured) {
    isCaptured = captured;
    hasReference = false;
    travel = {};
    if (captured) buttonPresses.fill(0);
}

int InputEvents::takeKeyPresses(int key) {
    return take(keyPresses, key);
}

int InputEvents::takeKeyReleases(int key) {
    return take(keyReleases, key);
}

int InputEvents::takeButtonPresses(int button) {
    return take(buttonPresses, button);
}

char InputEvents::takeShortcutLetter() {
    if (shortcutCount == 0) return 0;
    char letter = shortcuts[0];
    // The rest move up one place, so letters come out in the order they were pressed. At most
    // seven are moved.
    for (size_t i = 1; i < shortcutCount; ++i) shortcuts[i - 1] = shortcuts[i];
    --shortcutCount;
    return letter;
}

PointerTravel InputEvents::takeTravel() {
    PointerTravel taken = travel;
    travel = {};
    return taken;
}

// What describes the present rather than a waiting event stays: the capture, its reference
// position, altAlone and the button times. The next cursor report therefore still adds its
// distance from the last one.
void InputEvents::clearPending() {
    keyPresses.fill(0);
    keyReleases.fill(0);
    buttonPresses.fill(0);
    shortcutCount = 0;
    loneAltReleases = 0;
    travel = {};
}

InputEvents& inputEvents() {
    static InputEvents events;
    return events;
}

void installInputCallbacks(GLFWwindow* window) {
    if (!window) return;
    glfwSetKeyCallback(window, onKey);
    glfwSetMouseButtonCallback(window, onButton);
    glfwSetCursorPosCallback(window, onCursor);
    glfwSetCursorEnterCallback(window, onEnter);
    glfwSetWindowFocusCallback(window, onFocus);
}

int takeKeyPresses(int key) {
    return inputEvents().takeKeyPresses(key);
}

} // namespace platform
