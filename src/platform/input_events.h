// Input events: key and mouse-button presses counted as they arrive, and the captured cursor's travel,
// collected between two frames and taken by the frame that consumes them. Only held state (walking,
// holding a button) is polled; every press goes through here, so a tap shorter than a frame is never
// lost. Main thread: the window system delivers the events inside its event poll.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct GLFWwindow;

namespace platform {

/// Cursor travel of the captured pointer since it was last taken, in screen units (y grows downwards).
struct PointerTravel {
    double dx = 0.0;
    double dy = 0.0;
};

/// The event record itself, free of window-system calls: what the callbacks feed and the frame takes.
class InputEvents {
  public:
    static constexpr int KEY_CODES = 349; // key codes 0 .. 348 (the window system's highest)
    static constexpr int BUTTONS = 8;
    static constexpr int ACTION_RELEASE = 0;
    static constexpr int ACTION_PRESS = 1;
    static constexpr int ACTION_REPEAT = 2;         // auto-repeat of a held key: not a press
    static constexpr int MODIFIER_CONTROL = 0x0002; // not MOD_CONTROL: <windows.h> defines that name
    static constexpr int KEY_A = 65, KEY_Z = 90;
    static constexpr int KEY_LEFT_ALT = 342;
    static constexpr size_t MAX_PENDING_SHORTCUTS = 8;

    /// A key event; `mods` are the modifier bits held with it. A press of A to Z with Control held is
    /// also kept, in order, as a shortcut letter.
    void keyEvent(int key, int action, int mods = 0);
    /// A mouse-button event at `timeSeconds` on the window system's clock.
    void buttonEvent(int button, int action, double timeSeconds = 0.0);
    /// A cursor position report. While captured, the first report after a capture (or after the
    /// pointer entered the window) only becomes the reference; later reports add their distance from
    /// the previous one. While released, reports are ignored.
    void cursorEvent(double x, double y);
    /// The pointer entered the window or the window regained the focus: the next position report
    /// follows a jump of the pointer, so it only becomes the reference.
    void cursorEntered();
    /// The cursor was captured (true) or released (false). Either way the reference is dropped and
    /// the travel not yet taken is discarded, so the view never turns by a jump across a capture.
    /// A capture also drops pending button presses: the click that captured it is not a game click.
    void setCaptured(bool captured);
    bool captured() const { return isCaptured; }

    /// Presses (or releases) of `key` since the last take of that key; 0 for a code out of range.
    int takeKeyPresses(int key);
    int takeKeyReleases(int key);
    /// Presses of mouse button `button` since the last take.
    int takeButtonPresses(int button);
    /// When `button` was last pressed and last released (0 before the first).
    double buttonPressTime(int button) const;
    double buttonReleaseTime(int button) const;
    /// The oldest Ctrl+<letter> press not yet taken ('A' to 'Z'), or 0 when there is none. At most
    /// MAX_PENDING_SHORTCUTS wait; later ones are dropped.
    char takeShortcutLetter();
    /// Releases of Left Alt with no other key or button pressed since its press: the menu bar's key,
    /// as in any Windows program (Alt+F4, Alt+Tab or Alt held with a click never count).
    int takeLoneAltReleases();
    /// Travel since the last take.
    PointerTravel takeTravel();
    /// Drops every pending press, release and travel (a modal box consumed them).
    void clearPending();

  private:
    std::array<int, KEY_CODES> keyPresses{};
    std::array<int, KEY_CODES> keyReleases{};
    std::array<int, BUTTONS> buttonPresses{};
    std::array<double, BUTTONS> buttonPressTimes{};
    std::array<double, BUTTONS> buttonReleaseTimes{};
    std::array<char, MAX_PENDING_SHORTCUTS> shortcuts{};
    size_t shortcutCount = 0;
    bool altAlone = false; // Left Alt is down and nothing else was pressed since
    int loneAltReleases = 0;
    PointerTravel travel;
    bool isCaptured = false;
    bool hasReference = false;
    double referenceX = 0.0;
    double referenceY = 0.0;
};

/// The process's one record, fed by the callbacks of installInputCallbacks.
InputEvents& inputEvents();

/// Installs key, mouse-button, cursor-position, cursor-enter and focus callbacks on `window` that feed
/// inputEvents(). Install before any other layer that chains to earlier callbacks (the in-window UI),
/// so that both see every event.
void installInputCallbacks(GLFWwindow* window);

/// Shorthand for inputEvents().takeKeyPresses(key).
int takeKeyPresses(int key);

} // namespace platform
