// The menu key rule of the input record: Left Alt opens the bar only when it is let go with nothing
// pressed in between.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/input_events.h"

namespace {

using platform::InputEvents;

constexpr int ALT = InputEvents::KEY_LEFT_ALT;
constexpr int F4 = 293, W = 87, TAB = 258;
constexpr int PRESS = InputEvents::ACTION_PRESS, RELEASE = InputEvents::ACTION_RELEASE,
              REPEAT = InputEvents::ACTION_REPEAT;

struct Event {
    bool button; // a mouse button instead of a key
    int code;
    int action;
};

// Each row is replayed into a record and the count of lone releases compared. Auto-repeat of Alt
// itself does not spoil a tap, a key or button pressed while Alt is down does, and a key already
// held before Alt went down does not.
TEST(InputEventsMenuKey, LeftAltCountsOnlyWhenReleasedAlone) {
    struct Row {
        const char* name;
        std::vector<Event> events;
        int loneReleases;
    };
    const Row rows[] = {
        {"tap", {{false, ALT, PRESS}, {false, ALT, RELEASE}}, 1},
        {"held with auto-repeat", {{false, ALT, PRESS}, {false, ALT, REPEAT}, {false, ALT, RELEASE}}, 1},
        {"Alt+F4", {{false, ALT, PRESS}, {false, F4, PRESS}, {false, F4, RELEASE}, {false, ALT, RELEASE}}, 0},
        {"Alt+Tab",
         {{false, ALT, PRESS}, {false, TAB, PRESS}, {false, ALT, RELEASE}, {false, TAB, RELEASE}},
         0},
        {"a click while held",
         {{false, ALT, PRESS}, {true, 0, PRESS}, {true, 0, RELEASE}, {false, ALT, RELEASE}},
         0},
        {"walking key held before", {{false, W, PRESS}, {false, ALT, PRESS}, {false, ALT, RELEASE}}, 1},
        {"release without a press", {{false, ALT, RELEASE}}, 0},
        {"two taps",
         {{false, ALT, PRESS}, {false, ALT, RELEASE}, {false, ALT, PRESS}, {false, ALT, RELEASE}},
         2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh record per row, so that neither a held Alt nor a count left by one row can reach
        // the next.
        InputEvents events;
        for (const Event& e : row.events) {
            if (e.button)
                events.buttonEvent(e.code, e.action);
            else
                events.keyEvent(e.code, e.action);
        }
        // The first take hands out the count and resets it, so the second must give 0: two taps
        // read as 2, then 0, and one tap cannot open the bar twice.
        EXPECT_EQ(events.takeLoneAltReleases(), row.loneReleases);
        EXPECT_EQ(events.takeLoneAltReleases(), 0) << "taken once";
    }
}

// The press and release alone would count as 1, as in the "tap" row, so the 0 can only come from
// clearPending.
TEST(InputEventsMenuKey, AModalBoxTakesAPendingAltTap) {
    InputEvents events;
    events.keyEvent(ALT, PRESS);
    events.keyEvent(ALT, RELEASE);
    events.clearPending();
    EXPECT_EQ(events.takeLoneAltReleases(), 0);
}

} // namespace
