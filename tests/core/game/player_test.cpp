// Player input logic without a window: the input event record (presses, cursor reference across
// captures), mouse look, the view direction, walking velocity, hotbar keys, Escape and the button
// trigger. Single thread; builds an empty world in memory, writes no files.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <glm/geometric.hpp>

#include "core/game/player.h"
#include "platform/input_events.h"
#include "world/block_registry.h"

namespace {

using game::InputSnapshot;

constexpr float WALK = game::WALK_SPEED_BLOCKS_PER_SECOND;

float horizontalLength(glm::vec3 v) {
    return std::sqrt(v.x * v.x + v.z * v.z);
}

InputSnapshot keys(const std::string& pressed) {
    InputSnapshot in;
    for (char c : pressed) {
        if (c == 'W') in.forward = true;
        if (c == 'S') in.backward = true;
        if (c == 'A') in.left = true;
        if (c == 'D') in.right = true;
    }
    return in;
}

class PlayerInput : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        world::BlockRegistry::instance().loadFromString(world::BUILTIN_BLOCK_TABLE);
    }

    // One frame through the whole controller, in an empty world (the player floats in free fall).
    bool frame(const InputSnapshot& in, float dtSeconds = 1.0f / 60.0f) {
        return game::updatePlayer(controller, in, dtSeconds, emptyWorld, inventory);
    }

    game::PlayerController controller;
    game::PlayerView& view = controller.view;
    world::World emptyWorld;
    world::Inventory inventory{world::INVENTORY_SLOTS};
};

// Cursor reports as the window system delivers them, and the travel the frames take.
TEST(InputEventsPointer, TheFirstReportAfterACaptureOrAJumpOnlySetsTheReference) {
    struct Step {
        char what; // 'c' capture, 'r' release, 'e' pointer entered / focus back, 'm' report, 't' take
        double x, y;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::vector<platform::PointerTravel> taken; // one per 't'
    } rows[] = {
        {"a capture far from the window centre turns nothing",
         {{'c', 0, 0}, {'m', 812, -4031.5}, {'t', 0, 0}, {'m', 842, -4051.5}, {'t', 0, 0}},
         {{0, 0}, {30, -20}}},
        {"reports between two takes add up",
         {{'c', 0, 0}, {'m', 5, 5}, {'m', 6, 5}, {'m', 9, 1}, {'t', 0, 0}, {'t', 0, 0}},
         {{4, -4}, {0, 0}}},
        {"a released cursor moves nothing, and a new capture starts afresh",
         {{'c', 0, 0},
          {'m', 0, 0},
          {'r', 0, 0},
          {'m', 400, -300},
          {'t', 0, 0},
          {'c', 0, 0},
          {'m', 583, 354},
          {'m', 593, 354},
          {'t', 0, 0}},
         {{0, 0}, {10, 0}}},
        {"travel not yet taken is dropped by a capture",
         {{'c', 0, 0}, {'m', 0, 0}, {'m', 50, 50}, {'c', 0, 0}, {'m', 640, 360}, {'t', 0, 0}},
         {{0, 0}}},
        {"the pointer entering the window jumps, it does not move",
         {{'c', 0, 0},
          {'m', 640, 360},
          {'m', 650, 360},
          {'e', 0, 0},
          {'m', 960, 540},
          {'m', 961, 541},
          {'t', 0, 0}},
         {{11, 1}}},
        {"nothing before the first capture counts", {{'m', 1, 1}, {'m', 9, 9}, {'t', 0, 0}}, {{0, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        platform::InputEvents events;
        std::vector<platform::PointerTravel> taken;
        for (const Step& step : row.steps) {
            if (step.what == 'c') events.setCaptured(true);
            if (step.what == 'r') events.setCaptured(false);
            if (step.what == 'e') events.cursorEntered();
            if (step.what == 'm') events.cursorEvent(step.x, step.y);
            if (step.what == 't') taken.push_back(events.takeTravel());
        }
        ASSERT_EQ(taken.size(), row.taken.size());
        for (size_t i = 0; i < taken.size(); ++i) {
            EXPECT_EQ(taken[i].dx, row.taken[i].dx) << "take " << i;
            EXPECT_EQ(taken[i].dy, row.taken[i].dy) << "take " << i;
        }
    }
}

TEST(InputEventsPresses, EveryPressBetweenTwoFramesCountsOnceAndIsTakenOnce) {
    using E = platform::InputEvents;
    platform::InputEvents events;
    // A tap shorter than a frame: press and release before the frame looks.
    events.keyEvent(256, E::ACTION_PRESS); // Escape's code
    events.keyEvent(256, E::ACTION_RELEASE);
    // A held key repeats: repeats are not presses.
    events.keyEvent(70, E::ACTION_PRESS);
    events.keyEvent(70, E::ACTION_REPEAT);
    events.keyEvent(70, E::ACTION_REPEAT);
    // Two clicks of the left button, one of the right.
    for (int i = 0; i < 2; ++i) {
        events.buttonEvent(0, E::ACTION_PRESS);
        events.buttonEvent(0, E::ACTION_RELEASE);
    }
    events.buttonEvent(1, E::ACTION_PRESS);
    // Codes the window system does not define are ignored.
    events.keyEvent(-1, E::ACTION_PRESS);
    events.keyEvent(E::KEY_CODES, E::ACTION_PRESS);
    events.buttonEvent(E::BUTTONS, E::ACTION_PRESS);

    EXPECT_EQ(events.takeKeyPresses(256), 1);
    EXPECT_EQ(events.takeKeyReleases(256), 1);
    EXPECT_EQ(events.takeKeyPresses(256), 0) << "taken once";
    EXPECT_EQ(events.takeKeyPresses(70), 1);
    EXPECT_EQ(events.takeKeyReleases(70), 0);
    EXPECT_EQ(events.takeButtonPresses(0), 2);
    EXPECT_EQ(events.takeKeyPresses(-1), 0);
    EXPECT_EQ(events.takeKeyPresses(E::KEY_CODES), 0);
    EXPECT_EQ(events.takeButtonPresses(E::BUTTONS), 0);

    // Ctrl+<letter> presses wait in order as shortcut letters (a bounded few); without Control, or
    // outside A to Z, they are plain presses only.
    events.keyEvent(78, E::ACTION_PRESS, E::MODIFIER_CONTROL); // N
    events.keyEvent(83, E::ACTION_PRESS, E::MODIFIER_CONTROL); // S
    events.keyEvent(83, E::ACTION_RELEASE, E::MODIFIER_CONTROL);
    events.keyEvent(79, E::ACTION_PRESS, 0);                   // O without Control
    events.keyEvent(49, E::ACTION_PRESS, E::MODIFIER_CONTROL); // 1
    EXPECT_EQ(events.takeShortcutLetter(), 'N');
    EXPECT_EQ(events.takeShortcutLetter(), 'S');
    EXPECT_EQ(events.takeShortcutLetter(), 0);
    EXPECT_EQ(events.takeKeyPresses(83), 1);
    for (int i = 0; i < 20; ++i) events.keyEvent(65 + i, E::ACTION_PRESS, E::MODIFIER_CONTROL);
    std::string letters;
    while (char c = events.takeShortcutLetter()) letters += c;
    EXPECT_EQ(letters, "ABCDEFGH");
    events.clearPending();

    // A capture drops pending clicks (the click that captured the cursor), not keys.
    events.keyEvent(49, E::ACTION_PRESS);
    events.setCaptured(true);
    EXPECT_EQ(events.takeButtonPresses(1), 0);
    EXPECT_EQ(events.takeKeyPresses(49), 1);
    // A modal box takes everything pending.
    events.keyEvent(49, E::ACTION_PRESS);
    events.keyEvent(256, E::ACTION_RELEASE);
    events.buttonEvent(0, E::ACTION_PRESS);
    events.cursorEvent(1, 1);
    events.cursorEvent(5, 5);
    events.clearPending();
    EXPECT_EQ(events.takeKeyPresses(49), 0);
    EXPECT_EQ(events.takeKeyReleases(256), 0);
    EXPECT_EQ(events.takeButtonPresses(0), 0);
    EXPECT_EQ(events.takeTravel().dx, 0.0);
}

TEST_F(PlayerInput, TravelTurnsTheViewBySensitivityAndAStillMouseLeavesItAlone) {
    struct Row {
        float sensitivity;
        double dx, dy;
        float yaw, pitch;
    } rows[] = {
        {0.1f, 30.0, -20.0, -87.0f, 2.0f},   // right and up (screen y shrinks)
        {0.1f, 0.0, 0.0, -90.0f, 0.0f},      // still
        {0.25f, -40.0, 8.0, -100.0f, -2.0f}, // a faster mouse setting
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sensitivity);
        controller = {};
        view = {};
        controller.mouseSensitivity = row.sensitivity;
        InputSnapshot in;
        in.lookDx = row.dx;
        in.lookDy = row.dy;
        frame(in);
        EXPECT_FLOAT_EQ(view.yaw, row.yaw);
        EXPECT_FLOAT_EQ(view.pitch, row.pitch);
        const float yawRad = row.yaw * game::DEGREES_TO_RADIANS,
                    pitchRad = row.pitch * game::DEGREES_TO_RADIANS;
        EXPECT_NEAR(view.cameraFront.x, std::cos(yawRad) * std::cos(pitchRad), 1e-6f);
        EXPECT_NEAR(view.cameraFront.y, std::sin(pitchRad), 1e-6f);
        EXPECT_NEAR(view.cameraFront.z, std::sin(yawRad) * std::cos(pitchRad), 1e-6f);
        EXPECT_NEAR(glm::length(view.cameraFront), 1.0f, 1e-6f);
    }
    // Yaw is never wrapped.
    controller = {};
    view = {};
    InputSnapshot in;
    in.lookDx = 36030.0;
    frame(in);
    EXPECT_FLOAT_EQ(view.yaw, 3513.0f);
}

TEST_F(PlayerInput, PitchStopsAtExactlyPlusAndMinus89AndWalkingStillWorks) {
    struct Row {
        const char* name;
        double cursorDy;
        float expectedPitch;
    } rows[] = {{"far up", -5000.0, 89.0f}, {"far down", 5000.0, -89.0f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        controller = {};
        view = {};
        InputSnapshot in = keys("W");
        in.lookDy = row.cursorDy;
        frame(in);
        EXPECT_EQ(view.pitch, row.expectedPitch);
        // Straight up or down the flattened view still points somewhere: full walking speed along -z.
        EXPECT_NEAR(horizontalLength(view.velocity), WALK, 1e-4f);
        EXPECT_NEAR(view.velocity.z, -WALK, 1e-3f);
    }
}

TEST(PlayerWalk, KeyCombinationsGiveTheWalkingVelocity) {
    // At yaw -90 the view is -z, so right (D) is +x.
    const glm::vec3 front{0.0f, 0.0f, -1.0f}, up{0.0f, 1.0f, 0.0f};
    const float diag = WALK / std::sqrt(2.0f);
    struct Row {
        const char* keys;
        glm::vec3 expected;
    } rows[] = {
        {"", {0, 0, 0}},          {"W", {0, 0, -WALK}},     {"S", {0, 0, WALK}},   {"A", {-WALK, 0, 0}},
        {"D", {WALK, 0, 0}},      {"WS", {0, 0, 0}},        {"AD", {0, 0, 0}},     {"WASD", {0, 0, 0}},
        {"WD", {diag, 0, -diag}}, {"SA", {-diag, 0, diag}}, {"WSD", {WALK, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("keys '") + row.keys + "'");
        glm::vec3 v = game::walkVelocity(front, up, keys(row.keys));
        EXPECT_NEAR(v.x, row.expected.x, 1e-5f);
        EXPECT_EQ(v.y, 0.0f);
        EXPECT_NEAR(v.z, row.expected.z, 1e-5f);
    }
    // Diagonals have the length of W alone in any view direction, tilted views included.
    for (float yawDeg : {-90.0f, 0.0f, 33.3f, 181.0f}) {
        SCOPED_TRACE(yawDeg);
        glm::vec3 tilted = game::frontFromAngles(yawDeg, 47.0f);
        EXPECT_NEAR(horizontalLength(game::walkVelocity(tilted, up, keys("WD"))), WALK, 1e-4f);
        EXPECT_NEAR(horizontalLength(game::walkVelocity(tilted, up, keys("W"))), WALK, 1e-4f);
    }
}

TEST_F(PlayerInput, VelocityIsPerSecondAndTheCameraMovesByVelocityTimesFrameTime) {
    for (float dt : {0.001f, 1.0f / 144.0f, 1.0f / 30.0f, 0.2f}) {
        SCOPED_TRACE(dt);
        controller = {};
        view = {};
        InputSnapshot in = keys("WD");
        const glm::vec3 before = view.cameraPos;
        frame(in, dt);
        EXPECT_NEAR(horizontalLength(view.velocity), WALK, 1e-4f);
        const glm::vec3 moved = view.cameraPos - before;
        EXPECT_NEAR(horizontalLength(moved), WALK * dt, 1e-4f);
        EXPECT_GT(moved.x, 0.0f);
        EXPECT_LT(moved.z, 0.0f);
    }
    // Releasing the keys stops the horizontal velocity; the vertical one is the controller's own.
    frame(InputSnapshot{});
    EXPECT_EQ(view.velocity.x, 0.0f);
    EXPECT_EQ(view.velocity.z, 0.0f);
    EXPECT_LT(view.velocity.y, 0.0f); // falling in the empty world
}

TEST(PlayerHotbar, HighestDigitWinsAndNoDigitKeepsTheSlot) {
    std::array<bool, world::HOTBAR_SLOTS> digits{};
    EXPECT_EQ(game::selectHotbarSlot(digits, 5), 5);
    digits[2] = true; // key 3
    EXPECT_EQ(game::selectHotbarSlot(digits, 5), 2);
    digits = {};
    digits[0] = digits[8] = true; // keys 1 and 9
    EXPECT_EQ(game::selectHotbarSlot(digits, 0), 8);
}

TEST_F(PlayerInput, EscapeRequestsCloseAndDigitsReachTheInventory) {
    InputSnapshot in;
    EXPECT_FALSE(frame(in));
    in.digits[3] = true;
    in.escape = true;
    EXPECT_TRUE(frame(in));
    EXPECT_EQ(inventory.selectedSlot, 3);
    in = {};
    EXPECT_FALSE(frame(in));
    EXPECT_EQ(inventory.selectedSlot, 3);
}

TEST_F(PlayerInput, TravelWhileTheCursorIsReleasedDoesNotTurn) {
    InputSnapshot in;
    in.mouseCaptured = false; // a menu owns the mouse
    in.lookDx = 400.0;
    in.lookDy = -300.0;
    frame(in);
    EXPECT_EQ(view.yaw, -90.0f);
    EXPECT_EQ(view.pitch, 0.0f);
}

TEST(PlayerButtonTrigger, ActsPerPressThenEveryQuarterSecondHeld) {
    // 1/16 s frames are exact in float. Each frame: presses since the last one, and down now.
    struct Frame {
        int presses;
        bool down;
    };
    struct Row {
        const char* name;
        std::vector<Frame> frames;
        std::string acted; // actions per frame
    } rows[] = {
        {"held since before it counted: never", std::vector<Frame>(9, {0, true}), "000000000"},
        {"pressed and held",
         {{1, true}, {0, true}, {0, true}, {0, true}, {0, true}, {0, true}, {0, true}, {0, true}, {0, true}},
         "100010001"},
        {"a tap inside one frame acts once", {{1, false}, {0, false}, {0, false}}, "100"},
        {"two taps inside one frame act twice", {{2, false}, {0, false}}, "20"},
        {"a new press restarts the period",
         {{1, true}, {0, true}, {0, true}, {1, true}, {0, true}, {0, true}, {0, true}, {0, true}},
         "10010001"},
        {"released and held again without a press",
         {{1, true}, {0, false}, {0, true}, {0, true}, {0, true}, {0, true}, {0, true}},
         "1000000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        game::RepeatTrigger trigger;
        std::string acted;
        for (const Frame& f : row.frames) acted += char('0' + trigger.update(f.presses, f.down, 0.0625f));
        EXPECT_EQ(acted, row.acted);
    }
    // With slow frames (0.1 s) the repeats follow the times the events came, not the frames that saw
    // them: held from 0.09 s to 1.0 s is 0.91 s (the press and 3 repeats), from 0.01 s to 1.02 s is
    // 1.01 s (the press and 4), whatever frame the release is seen in.
    struct Timed {
        const char* name;
        float pressedAt, releasedAt;
        int acted;
    } timed[] = {{"0.91 s", 0.09f, 1.0f, 4},
                 {"1.01 s", 0.01f, 1.02f, 5},
                 {"0.05 s", 0.02f, 0.07f, 1},
                 {"0.26 s", 0.01f, 0.27f, 2}};
    for (const Timed& row : timed) {
        SCOPED_TRACE(row.name);
        game::RepeatTrigger trigger;
        int acted = 0;
        bool pressSeen = false;
        for (int frame = 1; frame <= 20; ++frame) {
            const float now = 0.1f * float(frame);
            if (now < row.pressedAt) continue;
            const bool down = now < row.releasedAt;
            const int presses = pressSeen ? 0 : 1;
            pressSeen = true;
            acted +=
                trigger.update(presses, down, 0.1f, now - row.pressedAt, down ? 0.0f : now - row.releasedAt);
        }
        EXPECT_EQ(acted, row.acted);
    }

    // Frames slower than the period act on every repeat that fell due in them: 0.6 s frames held from
    // the press on give 1 + 2, then 2 more (1.2 s: repeats at 0.25 ... 1.0 s).
    game::RepeatTrigger slow;
    EXPECT_EQ(slow.update(1, true, 0.6f, 0.6f), 3);
    EXPECT_EQ(slow.update(0, true, 0.6f), 2);
    // A stall catches up a second of repeats at most, then the rate starts afresh: no trench.
    game::RepeatTrigger trigger;
    EXPECT_EQ(trigger.update(1, true, 0.0625f), 1);
    EXPECT_EQ(trigger.update(0, true, 2.0f), game::BUTTON_MAX_REPEATS_PER_FRAME);
    EXPECT_EQ(trigger.update(0, true, 0.0625f), 0);
}

} // namespace
