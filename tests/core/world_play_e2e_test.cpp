// The simulation in a player's hands, through the real game binary on a private Xvfb with real X
// input (xdotool): water taken from the palette and placed spreads over the grass and lets it show
// through; a torch, dust, a relay and dust built by right clicks power the far dust in the saved
// chunk, and removing the torch darkens it again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "support/game_session.h"
#include "world/block.h"

namespace {

using namespace e2e;

constexpr auto STARTUP_TIMEOUT = 120s;
constexpr auto STEP_TIMEOUT = 60s;

// The inventory screen in the 1280 x 720 window: the palette's flowing_water entry (row 10 of the
// palette, its second column).
constexpr int FLOWING_WATER_X = 810, FLOWING_WATER_Y = 563;
constexpr uint16_t GRASS = 2;

// Mean colour of a shot, per channel.
struct Mean {
    double r = 0, g = 0, b = 0;
};
Mean meanOf(const Shot& shot) {
    Mean m;
    for (uint32_t p : shot.pixels) {
        m.r += channel(p, 16);
        m.g += channel(p, 8);
        m.b += channel(p, 0);
    }
    const double n = double(shot.pixels.size());
    return {m.r / n, m.g / n, m.b / n};
}

class WorldPlayEndToEnd : public testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(GAME_BINARY)) GTEST_SKIP() << "the game binary is not built";
        if (run("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
        ASSERT_TRUE(xServer.start(1280, 720)) << "Xvfb could not be started";
        ASSERT_TRUE(scratch.create("quaderra-world-play-e2e")) << "no scratch directory";
        // Noon, the start area and its rim only, an autosave every second.
        scratch.writeConfig("server.enabled = false\nsave.interval_seconds = 1\ndebug.time_of_day = "
                            "0.5\nworld.view_distance = 2\n");
    }
    void TearDown() override {
        if (HasFailure() && !scratch.path().empty())
            std::printf("--- game log ---\n%s\n", readFile(scratch.path() / GAME_LOG).c_str());
    }
    // Started, focused and running its loop (the autosave has written the player file).
    bool start(GameProcess& game) {
        game.launch();
        if (!game.findWindow(STARTUP_TIMEOUT) || !game.takeFocus(STEP_TIMEOUT)) return false;
        game.origin = game.geometry();
        return game.waitSaves(2, STARTUP_TIMEOUT);
    }
    bool logged(const GameProcess& game, const std::string& line) const {
        return waitFor([&] { return game.lastRunLog().find(line) != std::string::npos; }, STEP_TIMEOUT);
    }
    // Escape: the game saves and exits with 0.
    void quit(GameProcess& game) const {
        game.key("Escape");
        const auto code = game.waitExit(STEP_TIMEOUT);
        ASSERT_TRUE(code.has_value()) << "the game did not exit";
        EXPECT_EQ(*code, 0);
    }

    PrivateXServer xServer;
    ScratchDir scratch;
};

TEST_F(WorldPlayEndToEnd, WaterFromThePaletteSpreadsOverTheGrassAndTheGrassShowsThrough) {
    // On the grass, looking down ahead along -z.
    const SavedPlayer standing = playerLooking({0.5f, REST_EYE_Y, 0.5f}, -90.0f, -45.0f);
    ASSERT_TRUE(writePlayer(scratch.path(), standing));
    const int z = crosshairGrassZ(standing);
    GameProcess game(scratch.path());
    ASSERT_TRUE(start(game)) << game.failure;
    // The middle of the picture, below the crosshair: grass, all of it.
    const Rect view{440, 380, 840, 560};
    const Mean grass = meanOf(game.grabWindow(view));
    ASSERT_GT(grass.g, grass.b + 30) << "grass before the water";

    game.key("e");
    ASSERT_TRUE(logged(game, "[inventory] screen opened; palette of"));
    ASSERT_TRUE(waitFor(
        [&] {
            game.click(FLOWING_WATER_X, FLOWING_WATER_Y);
            return waitFor(
                [&] { return game.lastRunLog().find("64 x flowing_water into slot 0") != std::string::npos; },
                5s);
        },
        STEP_TIMEOUT));
    game.key("Escape");
    ASSERT_TRUE(logged(game, "[inventory] screen closed"));
    ASSERT_TRUE(game.waitSaves(1));
    xdo("click 3");

    // The source on the grass, and within a few seconds its stream all around it.
    ASSERT_TRUE(waitFor(
        [&] {
            return game.cellId(0, 61, z) == world::FLUID_RUNNY &&
                   game.cellId(0, 61, z - 4) == world::FLUID_RUNNY &&
                   game.cellId(4, 61, z) == world::FLUID_RUNNY &&
                   game.cellId(-4, 61, z) == world::FLUID_RUNNY;
        },
        STEP_TIMEOUT))
        << "the water did not spread";
    EXPECT_EQ(savedCellState(scratch.path(), 0, 61, z), 0) << "placed as a source";
    EXPECT_EQ(savedCellState(scratch.path(), 3, 61, z), 3) << "its level grows with the distance";
    EXPECT_EQ(game.cellId(0, 60, z), GRASS) << "the grass stays under it";
    ASSERT_TRUE(game.waitSaves(2));

    // Blue now, but the grass shows through: blended water over green has far more green in it
    // than the water tile alone (a green about 0.43 of its blue).
    Mean water;
    ASSERT_TRUE(waitFor(
        [&] {
            water = meanOf(game.grabWindow(view));
            return water.b > water.r + 20 && water.b > grass.b + 20;
        },
        STEP_TIMEOUT))
        << "no water in the picture: " << water.r << " " << water.g << " " << water.b;
    EXPECT_GT(water.g / water.b, 0.6)
        << "the water hides the grass: " << water.r << " " << water.g << " " << water.b;
    EXPECT_LT(water.g, grass.g) << "the water tints the grass";
    quit(game);
}

// Torch, dust, relay (facing away from the player) and dust, placed along +x by right clicks from
// the far end back towards the player, each aimed by tilting the view down onto its cell.
TEST_F(WorldPlayEndToEnd, TorchDustRelayDustPowersTheFarDustUntilTheTorchGoes) {
    // The pitch that puts the crosshair on the grass top of the cell x blocks ahead.
    auto pitchOnto = [](int x) {
        return -float(std::atan((REST_EYE_Y - 61.0f) / float(x)) * 180.0 / 3.14159265358979);
    };
    // Slot 0 dust, 1 torch, 2 relay.
    SavedPlayer standing = playerLooking({0.5f, REST_EYE_Y, 0.5f}, 0.0f, pitchOnto(4));
    standing.slots[0] = {world::REDSTONE_DUST, 64};
    standing.slots[1] = {world::REDSTONE_TORCH, 64};
    standing.slots[2] = {world::RELAY_OFF, 64};
    ASSERT_TRUE(writePlayer(scratch.path(), standing));
    {
        GameProcess game(scratch.path());
        ASSERT_TRUE(start(game)) << game.failure;
        struct Step {
            int x;
            const char* slotKey;
            uint16_t id;
        } steps[] = {{4, "1", world::REDSTONE_DUST},
                     {3, "3", world::RELAY_OFF},
                     {2, "1", world::REDSTONE_DUST},
                     {1, "2", world::REDSTONE_TORCH}};
        float pitch = pitchOnto(4);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.x);
            // Tilt down by the difference, in cursor units of 0.1 degree.
            const int units = int(std::lround((pitch - pitchOnto(step.x)) * 10.0f));
            if (units > 0) xdo("mousemove_relative -- 0 " + std::to_string(units));
            pitch = pitchOnto(step.x);
            game.key(step.slotKey);
            ASSERT_TRUE(game.waitSaves(2));
            xdo("click 3");
            ASSERT_TRUE(waitFor([&] { return game.cellId(step.x, 61, 0) == step.id; }, STEP_TIMEOUT))
                << "nothing placed at x " << step.x;
        }
        EXPECT_EQ(savedCellState(scratch.path(), 3, 61, 0) & 3, 3) << "the relay's output on the far side";
        // The far dust is powered: the torch feeds the dust before the relay, which switches on.
        ASSERT_TRUE(waitFor([&] { return savedCellState(scratch.path(), 4, 61, 0) > 0; }, STEP_TIMEOUT));
        quit(game);
    }
    EXPECT_EQ(savedCellId(scratch.path(), 3, 61, 0), world::RELAY_ON);
    EXPECT_EQ(savedCellState(scratch.path(), 2, 61, 0) & 15, 15) << "beside the torch";
    EXPECT_EQ(savedCellState(scratch.path(), 4, 61, 0) & 15, 15) << "the far dust in the saved chunk";

    // Again, and the torch goes: the relay switches off and the dust goes dark.
    {
        GameProcess game(scratch.path());
        ASSERT_TRUE(start(game)) << game.failure;
        xdo("click 1");
        ASSERT_TRUE(waitFor([&] { return game.cellId(1, 61, 0) == 0; }, STEP_TIMEOUT)) << "the torch stayed";
        ASSERT_TRUE(waitFor([&] { return savedCellState(scratch.path(), 4, 61, 0) == 0; }, STEP_TIMEOUT));
        quit(game);
    }
    EXPECT_EQ(savedCellId(scratch.path(), 3, 61, 0), world::RELAY_OFF);
    EXPECT_EQ(savedCellState(scratch.path(), 2, 61, 0) & 15, 0);
    EXPECT_EQ(savedCellState(scratch.path(), 4, 61, 0) & 15, 0) << "unpowered after the torch went";
}

} // namespace
