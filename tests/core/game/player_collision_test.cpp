// Player movement against the world: walls and sliding, ledges, steps, landing, long frames, the
// rescue below the world, the fall of a fresh save, and flight. Single thread; small worlds built in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include <glm/vec2.hpp>

#include "core/game/player.h"
#include "world/block_registry.h"
#include "world/world_limits.h"

namespace {

constexpr uint16_t STONE = 1;
constexpr float WALK = game::WALK_SPEED_BLOCKS_PER_SECOND;
const glm::vec3 BOX_MIN{-0.3f, 0.0f, -0.3f};
const glm::vec3 BOX_MAX{0.3f, 1.8f, 0.3f};

class PlayerCollision : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        world::BlockRegistry::instance().reset();
        world::loadBuiltinBlockTables(world::BlockRegistry::instance());
    }

    void fill(glm::ivec3 from, glm::ivec3 to, uint16_t id = STONE) {
        for (int x = from.x; x <= to.x; ++x)
            for (int y = from.y; y <= to.y; ++y)
                for (int z = from.z; z <= to.z; ++z) map->setBlockRaw(x, y, z, world::Block{id, 0, 0});
    }
    // A stone floor whose top is at y = 11.
    void floor() { fill({-12, 10, -12}, {12, 10, 12}); }

    // Runs `seconds` of frames of `frameSeconds` with a constant walking velocity.
    void run(float seconds, glm::vec2 walkXz, bool jump = false, float frameSeconds = 1.0f / 60.0f) {
        for (float t = 0.0f; t < seconds; t += frameSeconds) {
            velocity.x = walkXz.x;
            velocity.z = walkXz.y;
            game::moveBody(body, velocity, BOX_MIN, BOX_MAX, jump, frameSeconds, *map);
            maxX = std::max(maxX, body.feet.x);
            EXPECT_FALSE(insideOpaque())
                << "inside a cell at " << body.feet.x << " " << body.feet.y << " " << body.feet.z;
        }
    }

    // Independent of the controller's own test: does the box overlap a solid cell (a slab's lower
    // half) by more than 2e-3?
    bool insideOpaque() const {
        const float slack = 2e-3f;
        glm::vec3 lo = body.feet + BOX_MIN + slack, hi = body.feet + BOX_MAX - slack;
        for (int x = int(std::floor(lo.x)); x <= int(std::floor(hi.x)); ++x)
            for (int y = int(std::floor(lo.y)); y <= int(std::floor(hi.y)); ++y)
                for (int z = int(std::floor(lo.z)); z <= int(std::floor(hi.z)); ++z) {
                    const float h = world::BlockRegistry::instance().solidHeight(map->getBlock(x, y, z).id);
                    if (h > 0.0f && lo.y < float(y) + h) return true;
                }
        return false;
    }

    void resetWorld() { map = std::make_unique<world::World>(); }

    std::unique_ptr<world::World> map = std::make_unique<world::World>();
    game::PlayerBody body;
    glm::vec3 velocity{0.0f};
    float maxX = -1e9f;
};

TEST_F(PlayerCollision, LandingLeavesTheFeetExactlyOnTheSurface) {
    floor();
    for (float startY : {11.0f, 11.37f, 13.0f, 40.5f}) {
        SCOPED_TRACE(startY);
        body = {};
        body.feet = {0.25f, startY, -3.6f};
        velocity = glm::vec3(0.0f);
        run(3.0f, {0.0f, 0.0f});
        EXPECT_EQ(body.feet.y, 11.0f);
        EXPECT_TRUE(body.onGround);
        EXPECT_EQ(velocity.y, 0.0f);
        EXPECT_EQ(body.feet.x, 0.25f);
    }
}

TEST_F(PlayerCollision, WallsStopTheBoxAtTheirFaceAndThePlayerSlidesAlong) {
    floor();
    struct Row {
        const char* name;
        glm::ivec3 wallFrom, wallTo;
        glm::vec2 walk;  // into the wall and along it
        int blockedAxis; // 0 = x, 2 = z
        float stopAt;    // feet coordinate on that axis
    } rows[] = {
        {"+x wall", {3, 11, -12}, {3, 13, 12}, {WALK, 1.0f}, 0, 2.7f},
        {"-x wall", {-3, 11, -12}, {-3, 13, 12}, {-WALK, 1.0f}, 0, -1.7f},
        {"+z wall", {-12, 11, 3}, {12, 13, 3}, {1.0f, WALK}, 2, 2.7f},
        {"-z wall", {-12, 11, -3}, {12, 13, -3}, {1.0f, -WALK}, 2, -1.7f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        resetWorld();
        floor();
        fill(row.wallFrom, row.wallTo);
        body = {};
        body.feet = {0.5f, 11.0f, 0.5f};
        velocity = glm::vec3(0.0f);
        run(2.0f, row.walk);
        EXPECT_NEAR(body.feet[row.blockedAxis], row.stopAt, 1e-5f);
        const int slideAxis = 2 - row.blockedAxis;
        EXPECT_NEAR(body.feet[slideAxis], 0.5f + 2.0f, 0.05f) << "did not slide along the wall";
        EXPECT_EQ(body.feet.y, 11.0f);
    }
}

// Solidity, not opacity: glass and leaves are walls, a relay is a slab to step up on with a jump,
// fluids, dust and torches let the player through.
TEST_F(PlayerCollision, WalkingIntoEachKindOfBlock) {
    struct Row {
        const char* name;
        uint16_t id;
        int height;       // cells of the wall
        bool blocks;      // the walk stops at the wall's face
        float jumpedOnto; // with Space held: the feet end on this height after x = 3.3, or 0
    } rows[] = {
        {"glass", 20, 1, true, 12.0f},
        {"leaves", 18, 1, true, 12.0f},
        {"a relay slab", world::RELAY_OFF, 1, true, 11.5f},
        {"a lit relay slab", world::RELAY_ON, 1, true, 11.5f},
        {"still water", world::STILL_WATER, 2, false, 0.0f},
        {"runny water", world::FLUID_RUNNY, 2, false, 0.0f},
        {"lava", world::STILL_LAVA, 2, false, 0.0f},
        {"dust", world::REDSTONE_DUST, 1, false, 0.0f},
        {"a torch", world::REDSTONE_TORCH, 1, false, 0.0f},
    };
    for (const Row& row : rows) {
        for (bool jump : {false, true}) {
            SCOPED_TRACE(testing::Message() << row.name << (jump ? ", jumping" : ""));
            resetWorld();
            floor();
            fill({3, 11, -12}, {12, 10 + row.height, 12}, row.id);
            body = {};
            body.feet = {0.5f, 11.0f, 0.5f};
            velocity = glm::vec3(0.0f);
            maxX = -1e9f;
            run(2.0f, {WALK, 0.0f}, jump);
            run(1.0f, {0.0f, 0.0f});
            if (!row.blocks) {
                EXPECT_GT(body.feet.x, 3.5f) << "walked through";
            } else if (jump) {
                EXPECT_GT(body.feet.x, 3.3f);
                EXPECT_EQ(body.feet.y, row.jumpedOnto);
            } else {
                EXPECT_LE(maxX, 2.7f + 1e-5f);
                EXPECT_EQ(body.feet.y, 11.0f);
            }
        }
    }
}

// In water the player sinks slowly, walks at half speed and rises with Space; lava is slower still.
TEST_F(PlayerCollision, SwimmingInWaterAndWadingThroughLava) {
    struct Row {
        const char* name;
        uint16_t id;
        const game::SwimRules& rules;
    } rows[] = {{"water", world::STILL_WATER, game::WATER_SWIM},
                {"runny water", world::FLUID_RUNNY, game::WATER_SWIM},
                {"lava", world::STILL_LAVA, game::LAVA_SWIM}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        resetWorld();
        floor();
        fill({-12, 11, -12}, {12, 20, 12}, row.id); // ten cells deep
        body = {};
        body.feet = {0.5f, 18.0f, 0.5f};
        velocity = glm::vec3(0.0f);
        run(1.0f, {WALK, 0.0f});
        const float sunk = 18.0f - body.feet.y;
        EXPECT_GT(sunk, 0.2f) << "sinks";
        EXPECT_LE(sunk, row.rules.sinkSpeed * 1.0f + 1e-3f) << "no faster than the sink speed";
        EXPECT_NEAR(velocity.y, -row.rules.sinkSpeed, 0.05f);
        EXPECT_NEAR(body.feet.x - 0.5f, WALK * row.rules.walkFactor, 0.05f) << "slowed";
        // Space held: a slow rise.
        const float before = body.feet.y;
        run(1.0f, {0.0f, 0.0f}, true);
        EXPECT_GT(body.feet.y, before + 0.5f);
        EXPECT_LE(velocity.y, row.rules.riseSpeed + 1e-3f);
        // Let go: down to the floor in time, and standing there.
        run(12.0f, {0.0f, 0.0f});
        EXPECT_EQ(body.feet.y, 11.0f);
    }
}

TEST_F(PlayerCollision, WalkingOffALedgeFalls) {
    fill({-12, 5, -12}, {12, 5, 12});  // lower ground, top at 6
    fill({-12, 10, -12}, {2, 10, 12}); // upper ground ending at x = 3
    body.feet = {0.5f, 11.0f, 0.5f};
    run(0.3f, {WALK, 0.0f});
    EXPECT_EQ(body.feet.y, 11.0f);
    run(2.0f, {WALK, 0.0f});
    EXPECT_GT(body.feet.x, 3.3f);
    EXPECT_EQ(body.feet.y, 6.0f);
    EXPECT_TRUE(body.onGround);
}

TEST_F(PlayerCollision, JumpClimbsAOneBlockStepButNotATwoBlockWall) {
    struct Row {
        const char* name;
        int height;
        bool climbs;
    } rows[] = {{"one-block step", 1, true}, {"two-block wall", 2, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        resetWorld();
        floor();
        fill({3, 11, -12}, {12, 10 + row.height, 12});
        body = {};
        body.feet = {0.5f, 11.0f, 0.5f};
        velocity = glm::vec3(0.0f);
        maxX = -1e9f;
        run(2.0f, {WALK, 0.0f}, true); // walking into it, Space held
        run(1.0f, {0.0f, 0.0f});       // let go and settle
        if (row.climbs) {
            EXPECT_GT(body.feet.x, 3.3f);
            EXPECT_EQ(body.feet.y, 12.0f);
        } else {
            EXPECT_LE(maxX, 2.7f + 1e-5f);
            EXPECT_EQ(body.feet.y, 11.0f);
        }
    }
}

TEST_F(PlayerCollision, JumpPeaksNearItsHeightAtAnyFrameRate) {
    floor();
    for (float frameSeconds : {1.0f / 240.0f, 1.0f / 60.0f, 1.0f / 20.0f}) {
        SCOPED_TRACE(frameSeconds);
        body = {};
        body.feet = {0.5f, 11.0f, 0.5f};
        velocity = glm::vec3(0.0f);
        run(0.1f, {0.0f, 0.0f}, false, frameSeconds); // on the ground first
        float peak = 0.0f;
        game::moveBody(body, velocity, BOX_MIN, BOX_MAX, true, frameSeconds, *map);
        for (int i = 0; i < 200; ++i) {
            game::moveBody(body, velocity, BOX_MIN, BOX_MAX, false, frameSeconds, *map);
            peak = std::max(peak, body.feet.y - 11.0f);
        }
        EXPECT_NEAR(peak, game::JUMP_HEIGHT_BLOCKS, 0.02f);
        EXPECT_EQ(body.feet.y, 11.0f);
        // No jump in mid-air: Space held while falling does nothing until the ground.
        body.feet.y = 20.0f;
        body.onGround = false;
        velocity.y = 0.0f;
        game::moveBody(body, velocity, BOX_MIN, BOX_MAX, true, frameSeconds, *map);
        EXPECT_LT(velocity.y, 0.0f);
    }
}

TEST_F(PlayerCollision, NeverInsideACellAtAnyFrameTimeAmongRandomPillars) {
    floor();
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> coord(-10, 10), height(1, 4);
    for (int i = 0; i < 60; ++i) {
        int x = coord(random), z = coord(random);
        if (std::abs(x) <= 1 && std::abs(z) <= 1) continue; // keep the start free
        fill({x, 11, z}, {x, 10 + height(random), z});
    }
    fill({-1, 13, -1}, {1, 13, 1}); // a ceiling just above the head at the start
    body.feet = {0.5f, 11.0f, 0.5f};
    std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
    const float frames[] = {1.0f / 144.0f, 1.0f / 60.0f, 0.05f, 0.3f, 2.0f};
    for (int i = 0; i < 600; ++i) {
        float a = angle(random);
        float frameSeconds = frames[size_t(i) % 5];
        run(frameSeconds, {std::cos(a) * WALK, std::sin(a) * WALK}, i % 3 == 0, frameSeconds);
        if (body.feet.x < -9.0f || body.feet.x > 9.0f || body.feet.z < -9.0f || body.feet.z > 9.0f) {
            body = {};
            body.feet = {0.5f, 11.0f, 0.5f};
        }
    }
}

TEST_F(PlayerCollision, ALongFrameAtTerminalSpeedDoesNotTunnelThroughTheFloor) {
    floor();
    body.feet = {0.5f, 11.5f, 0.5f};
    velocity = {0.0f, -game::TERMINAL_FALL_SPEED_BLOCKS_PER_SECOND, 0.0f};
    game::moveBody(body, velocity, BOX_MIN, BOX_MAX, false, 2.0f, *map);
    EXPECT_EQ(body.feet.y, 11.0f);
    // Terminal speed holds: a long fall never gets faster than 60 blocks per second.
    body.feet.y = 300.0f;
    velocity.y = 0.0f;
    for (int i = 0; i < 60; ++i) game::moveBody(body, velocity, BOX_MIN, BOX_MAX, false, 0.05f, *map);
    EXPECT_EQ(velocity.y, -game::TERMINAL_FALL_SPEED_BLOCKS_PER_SECOND);
}

TEST_F(PlayerCollision, FallingBelowTheWorldIsRescued) {
    struct Row {
        const char* name;
        bool pillar;
        glm::vec3 expectedFeet;
    } rows[] = {
        {"onto the highest cell of the column", true, {0.5f, 5.0f, 0.5f}},
        {"to the start when the column is empty", false, {0.0f, 80.0f - game::EYE_HEIGHT_BLOCKS, 0.0f}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        resetWorld();
        if (row.pillar) fill({0, 3, 0}, {0, 4, 0}); // above the player's head at the start
        body = {};
        body.feet = {0.5f, 0.3f, 0.5f};
        velocity = {0.0f, -20.0f, 0.0f};
        game::moveBody(body, velocity, BOX_MIN, BOX_MAX, false, 1.0f / 60.0f, *map);
        EXPECT_EQ(body.feet.x, row.expectedFeet.x);
        EXPECT_EQ(body.feet.z, row.expectedFeet.z);
        EXPECT_FLOAT_EQ(body.feet.y, row.expectedFeet.y);
        EXPECT_GE(velocity.y, -1.0f); // the fall speed is not carried over
        EXPECT_FALSE(insideOpaque());
    }
}

TEST_F(PlayerCollision, AFreshSaveFallsFromTheStartAndStandsOnTheGrass) {
    map->generateStartArea();
    for (float firstFrame : {1.0f / 60.0f, 2.0f}) { // the first frame covers start-up and may be long
        SCOPED_TRACE(firstFrame);
        game::PlayerController controller;
        game::PlayerView& view = controller.view; // eye at (0, 80, 0), as the engine starts
        world::Inventory inventory{world::INVENTORY_SLOTS};
        game::InputSnapshot still;
        game::updatePlayer(controller, still, firstFrame, *map, inventory);
        for (int i = 0; i < 6 * 60; ++i) game::updatePlayer(controller, still, 1.0f / 60.0f, *map, inventory);
        EXPECT_EQ(controller.body.feet.y, 61.0f);
        EXPECT_FLOAT_EQ(view.cameraPos.y, 62.62f);
        EXPECT_EQ(view.cameraPos.x, 0.0f);
        EXPECT_EQ(view.cameraPos.z, 0.0f);
        EXPECT_EQ(view.velocity.y, 0.0f);
    }
}

TEST_F(PlayerCollision, ACameraPutInsideTheGroundComesUpOnTopOfIt) {
    map->generateStartArea();
    struct Row {
        const char* name;
        glm::vec3 eye;
    } rows[] = {{"deep in the stone", {0.5f, 30.0f, 0.5f}}, {"head in the grass", {-3.2f, 60.5f, 7.7f}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        game::PlayerController controller;
        game::PlayerView& view = controller.view;
        view.cameraPos = row.eye; // as a loaded player file may set it
        world::Inventory inventory{world::INVENTORY_SLOTS};
        game::updatePlayer(controller, game::InputSnapshot{}, 1.0f / 60.0f, *map, inventory);
        EXPECT_EQ(controller.body.feet.y, 61.0f);
        EXPECT_EQ(view.cameraPos.x, row.eye.x);
        EXPECT_EQ(view.cameraPos.z, row.eye.z);
    }
}

// The whole controller in flight over a floor (top at y 11) with a wall at x 5 (its face at x 5).
class PlayerFlight : public PlayerCollision {
  protected:
    void SetUp() override {
        floor();
        fill({5, 11, -12}, {5, 30, 12});
        view.cameraPos = glm::vec3(0.5f, 11.0f + game::EYE_HEIGHT_BLOCKS, 0.5f);
        hold(game::InputSnapshot{}, 0.5f); // standing on the floor
    }
    // `seconds` of 1/60 s frames with the same input (a press only in the first frame).
    void hold(game::InputSnapshot in, float seconds) {
        for (int i = 0; i < int(std::lround(seconds * 60.0f)); ++i) {
            game::updatePlayer(controller, in, 1.0f / 60.0f, *map, inventory);
            in.flightToggles = 0;
            body = controller.body;
            EXPECT_FALSE(insideOpaque()) << "at " << body.feet.x << " " << body.feet.y << " " << body.feet.z;
        }
    }
    void pressF() {
        game::InputSnapshot in;
        in.flightToggles = 1;
        hold(in, 1.0f / 60.0f);
    }
    float feetY() const { return controller.body.feet.y; }

    game::PlayerController controller;
    game::PlayerView& view = controller.view;
    world::Inventory inventory{world::INVENTORY_SLOTS};
};

TEST_F(PlayerFlight, FHoversSpaceRisesShiftSinksAndTheGroundDoesNotEndIt) {
    ASSERT_EQ(feetY(), 11.0f);
    pressF();
    ASSERT_TRUE(controller.flying);
    game::InputSnapshot rise, sink, still;
    rise.jump = true;
    sink.sink = true;

    hold(rise, 1.0f);
    EXPECT_NEAR(feetY(), 11.0f + game::FLY_VERTICAL_SPEED_BLOCKS_PER_SECOND, 0.15f);
    const float hovering = feetY();
    hold(still, 2.0f); // no gravity
    EXPECT_EQ(feetY(), hovering);
    EXPECT_EQ(view.velocity.y, 0.0f);

    // Down onto the floor and held there: landed, still flying.
    hold(sink, 3.0f);
    EXPECT_EQ(feetY(), 11.0f);
    EXPECT_TRUE(controller.flying);
    hold(still, 0.5f);
    EXPECT_EQ(feetY(), 11.0f);
    // Space still rises steadily rather than jumping: after half a second exactly half the speed.
    hold(rise, 0.5f);
    EXPECT_NEAR(feetY(), 11.0f + 0.5f * game::FLY_VERTICAL_SPEED_BLOCKS_PER_SECOND, 0.1f);
    hold(still, 0.5f);
    EXPECT_TRUE(controller.flying);

    // F again: gravity is back and the player falls to the floor.
    pressF();
    EXPECT_FALSE(controller.flying);
    hold(still, 2.0f);
    EXPECT_EQ(feetY(), 11.0f);
    // Shift does nothing on foot.
    hold(sink, 0.5f);
    EXPECT_EQ(feetY(), 11.0f);
}

TEST_F(PlayerFlight, FlyingIsFasterHorizontallyAndWallsStillStopIt) {
    pressF();
    game::InputSnapshot ahead;
    ahead.forward = true;
    // yaw -90: along -z, clear of the wall.
    const glm::vec3 before = controller.body.feet;
    hold(ahead, 0.5f);
    EXPECT_NEAR(std::hypot(view.velocity.x, view.velocity.z), game::FLY_SPEED_BLOCKS_PER_SECOND, 1e-4f);
    EXPECT_NEAR(before.z - controller.body.feet.z, 0.5f * game::FLY_SPEED_BLOCKS_PER_SECOND, 1e-3f);
    EXPECT_EQ(controller.body.feet.y, before.y);
    // Diagonals are no faster.
    ahead.right = true;
    hold(ahead, 1.0f / 60.0f);
    EXPECT_NEAR(std::hypot(view.velocity.x, view.velocity.z), game::FLY_SPEED_BLOCKS_PER_SECOND, 1e-4f);
    // Turned to +x, into the wall: the box stops flush against its face.
    view.yaw = 0.0f;
    ahead.right = false;
    hold(ahead, 1.0f);
    EXPECT_FLOAT_EQ(controller.body.feet.x, 5.0f - BOX_MAX.x);
    // Two presses within one frame leave the flight as it was.
    game::InputSnapshot twice;
    twice.flightToggles = 2;
    hold(twice, 1.0f / 60.0f);
    EXPECT_TRUE(controller.flying);
}

} // namespace

TEST_F(PlayerFlight, TheCameraStaysInsideTheWorldsLimitsWhateverItWasSetTo) {
    // Flying up ends at the ceiling, with no vertical speed left.
    pressF();
    game::InputSnapshot rise;
    rise.jump = true;
    view.cameraPos = glm::vec3(0.5f, world::WORLD_CEILING_Y - 1.0f, 0.5f);
    hold(rise, 2.0f);
    EXPECT_EQ(feetY(), world::WORLD_CEILING_Y);
    EXPECT_EQ(view.velocity.y, 0.0f);

    // A camera put anywhere (a record from outside, a runaway value) comes back inside the limits on
    // the next frame: the nearest place for a finite one, the start for one that is not finite.
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    const float border = float(world::WORLD_BORDER_BLOCKS);
    struct Row {
        glm::vec3 eye;
        bool backToStart;
    };
    const Row rows[] = {{{nan, 80, 0}, true},         {{0, inf, 0}, true},      {{-inf, 80, inf}, true},
                        {{3e9f, 80, 0}, false},       {{0, 1e6f, 0}, false},    {{0, -1e6f, 0}, false},
                        {{-1e10f, 70, 1e10f}, false}, {{border, 70, 0}, false}, {{1e38f, -1e38f, 5}, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.eye.x) + " " + std::to_string(row.eye.y) + " " +
                     std::to_string(row.eye.z));
        view.cameraPos = row.eye;
        hold(game::InputSnapshot{}, 2.0f / 60.0f);
        EXPECT_TRUE(world::positionInsideLimits(controller.body.feet));
        EXPECT_TRUE(world::positionInsideLimits(view.cameraPos - glm::vec3(0, game::EYE_HEIGHT_BLOCKS, 0)));
        if (row.backToStart) {
            EXPECT_EQ(view.cameraPos.x, game::START_EYE_POSITION.x);
            EXPECT_EQ(view.cameraPos.z, game::START_EYE_POSITION.z);
        }
    }
}
