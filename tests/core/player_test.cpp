// Player input logic without a window: mouse look, the view direction, walking velocity, hotbar keys,
// Escape and the place-button trigger. Single thread; builds an empty world in memory, writes no files.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <glm/geometric.hpp>

#include "core/logic/player.h"
#include "world/block_registry.h"

namespace {

using core::InputSnapshot;

constexpr float WALK = core::WALK_SPEED_BLOCKS_PER_SECOND;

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
        return core::updatePlayer(controller, in, dtSeconds, view, emptyWorld, inventory);
    }

    core::PlayerController controller;
    core::PlayerView view;
    world::World emptyWorld;
    world::Inventory inventory{world::INVENTORY_SLOTS};
};

TEST_F(PlayerInput, FirstFrameMakesNoRotationLaterFramesTurnBySensitivity) {
    InputSnapshot in;
    in.cursorX = 812.0;
    in.cursorY = -4031.5; // wherever the captured cursor happens to be
    frame(in);
    EXPECT_EQ(view.yaw, -90.0f);
    EXPECT_EQ(view.pitch, 0.0f);
    EXPECT_NEAR(view.cameraFront.x, 0.0f, 1e-6f);
    EXPECT_NEAR(view.cameraFront.z, -1.0f, 1e-6f);

    // 30 units right and 20 up (screen y shrinks): +3 degrees of yaw, +2 of pitch.
    in.cursorX += 30.0;
    in.cursorY -= 20.0;
    frame(in);
    EXPECT_FLOAT_EQ(view.yaw, -87.0f);
    EXPECT_FLOAT_EQ(view.pitch, 2.0f);
    const float yawRad = -87.0f * core::DEGREES_TO_RADIANS, pitchRad = 2.0f * core::DEGREES_TO_RADIANS;
    EXPECT_NEAR(view.cameraFront.x, std::cos(yawRad) * std::cos(pitchRad), 1e-6f);
    EXPECT_NEAR(view.cameraFront.y, std::sin(pitchRad), 1e-6f);
    EXPECT_NEAR(view.cameraFront.z, std::sin(yawRad) * std::cos(pitchRad), 1e-6f);
    EXPECT_NEAR(glm::length(view.cameraFront), 1.0f, 1e-6f);

    // A still mouse leaves the view alone, and yaw is never wrapped.
    frame(in);
    EXPECT_FLOAT_EQ(view.yaw, -87.0f);
    in.cursorX += 36000.0;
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
        frame(in);
        in.cursorY += row.cursorDy;
        frame(in);
        EXPECT_EQ(view.pitch, row.expectedPitch);
        // Straight up or down the flattened view still points somewhere: full walking speed along -z.
        EXPECT_NEAR(horizontalLength(view.velocity), WALK, 1e-4f);
        EXPECT_NEAR(view.velocity.z, -WALK, 1e-3f);
    }
}

TEST(PlayerWalk, KeyCombinationsGiveTheDesignedVelocity) {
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
        glm::vec3 v = core::walkVelocity(front, up, keys(row.keys));
        EXPECT_NEAR(v.x, row.expected.x, 1e-5f);
        EXPECT_EQ(v.y, 0.0f);
        EXPECT_NEAR(v.z, row.expected.z, 1e-5f);
    }
    // Diagonals have the length of W alone in any view direction, tilted views included.
    for (float yawDeg : {-90.0f, 0.0f, 33.3f, 181.0f}) {
        SCOPED_TRACE(yawDeg);
        glm::vec3 tilted = core::frontFromAngles(yawDeg, 47.0f);
        EXPECT_NEAR(horizontalLength(core::walkVelocity(tilted, up, keys("WD"))), WALK, 1e-4f);
        EXPECT_NEAR(horizontalLength(core::walkVelocity(tilted, up, keys("W"))), WALK, 1e-4f);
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
    EXPECT_EQ(core::selectHotbarSlot(digits, 5), 5);
    digits[2] = true; // key 3
    EXPECT_EQ(core::selectHotbarSlot(digits, 5), 2);
    digits = {};
    digits[0] = digits[8] = true; // keys 1 and 9
    EXPECT_EQ(core::selectHotbarSlot(digits, 0), 8);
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

TEST_F(PlayerInput, ReleasedCursorFollowsTheMouseWithoutTurning) {
    InputSnapshot in;
    frame(in);
    in.mouseCaptured = false; // a menu owns the mouse
    in.cursorX = 400.0;
    in.cursorY = -300.0;
    frame(in);
    EXPECT_EQ(view.yaw, -90.0f);
    EXPECT_EQ(view.pitch, 0.0f);
    // Captured again: only movement from here on turns the view.
    in.mouseCaptured = true;
    frame(in);
    EXPECT_EQ(view.yaw, -90.0f);
    in.cursorX += 10.0;
    frame(in);
    EXPECT_FLOAT_EQ(view.yaw, -89.0f);
}

TEST(PlayerPlaceTrigger, ActsOnPressThenEveryQuarterSecondHeld) {
    core::RepeatTrigger trigger;
    // 1/16 s frames are exact in float: the repeat falls on frames 4 and 8.
    const float dt = 0.0625f;
    std::string acted;
    for (int i = 0; i < 9; ++i) acted += trigger.update(true, dt) ? 'x' : '.';
    EXPECT_EQ(acted, "x...x...x");
    EXPECT_FALSE(trigger.update(false, dt));
    EXPECT_TRUE(trigger.update(true, dt)); // a new press acts at once
    EXPECT_FALSE(trigger.update(true, dt));
    // A stalled frame acts once, then the rate starts afresh.
    EXPECT_TRUE(trigger.update(true, 2.0f));
    EXPECT_FALSE(trigger.update(true, dt));
}

} // namespace
