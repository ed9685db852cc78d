// End to end through the game binary on a private X server: a new world of a fixed seed shows its
// mountains rising above the horizon at noon, keeps its seed and time of day in world.dat and resumes
// both at the next start; a world from before world.dat goes on with flat ground.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/game_session.h"

using namespace e2e;

namespace {

constexpr int SCREEN_W = 1280;
constexpr int SCREEN_H = 720;
constexpr auto STARTUP_TIMEOUT = 120s;
// The seed's first mountains stand 100 to 170 blocks east of the start area, up to level 148.
constexpr const char* SEED = "2";

class TerrainEndToEnd : public testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(GAME_BINARY)) GTEST_SKIP() << "the game binary is not built";
        if (run("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
        ASSERT_TRUE(xServer.start(SCREEN_W, SCREEN_H)) << "Xvfb could not be started";
        ASSERT_TRUE(scratch.create("quaderra-terrain-e2e")) << "no scratch directory";
        dir = scratch.path();
    }
    void TearDown() override {
        if (!dir.empty() && HasFailure())
            std::printf("--- game log ---\n%s\n", readFile(dir / GAME_LOG).c_str());
    }
    // Escape until the game has ended; its exit code.
    static int quit(GameProcess& game) {
        EXPECT_TRUE(holdKeyUntil(
            "Escape", [&] { return !game.alive(); }, STARTUP_TIMEOUT));
        std::optional<int> code = game.waitExit(STARTUP_TIMEOUT);
        return code.value_or(-2);
    }
    std::string worldDat() const { return readFile(dir / "saves/default/world.dat"); }

    PrivateXServer xServer;
    ScratchDir scratch;
    fs::path dir;
};

bool isSkyBlue(uint32_t p) {
    return std::abs(channel(p, 16) - 128) <= 3 && std::abs(channel(p, 8) - 179) <= 3 &&
           std::abs(channel(p, 0) - 255) <= 3;
}

// The share of pixels above the horizon (the view is level: the horizon is the middle row) that are
// not sky.
double groundAboveHorizon(const GameProcess& game) {
    Shot above = game.grabWindow({0, 40, SCREEN_W, SCREEN_H / 2 - 20});
    if (!above.valid()) return 0.0;
    size_t ground = 0;
    for (uint32_t p : above.pixels) ground += isSkyBlue(p) ? 0 : 1;
    return double(ground) / double(above.pixels.size());
}

} // namespace

TEST_F(TerrainEndToEnd, SeededWorldShowsMountainsAndResumesItsSeedAndTime) {
    scratch.writeConfig(
        std::string("server.enabled = false\nsave.interval_seconds = 0\nworld.view_distance = 8\n"
                    "world.generator = terrain\nworld.seed = ") +
        SEED + "\ndebug.time_of_day = 0.5\n");
    // On the start area's grass, looking level to the east.
    ASSERT_TRUE(writePlayer(dir, playerLooking({8.5f, REST_EYE_Y, 8.5f}, 0.0f, 0.0f)));
    {
        GameProcess game(dir);
        game.launch();
        ASSERT_TRUE(game.findWindow(STARTUP_TIMEOUT)) << game.failure;
        ASSERT_TRUE(game.takeFocus(STARTUP_TIMEOUT)) << game.failure;
        game.origin = game.geometry();
        ASSERT_TRUE(waitFor(
            [&] {
                return !game.alive() ||
                       game.lastRunLog().find("[stream] view area loaded and meshed") != std::string::npos;
            },
            STARTUP_TIMEOUT));
        EXPECT_NE(game.lastRunLog().find(std::string("[world] new terrain world, seed ") + SEED),
                  std::string::npos);
        double share = 0.0;
        EXPECT_TRUE(waitFor(
            [&] {
                share = groundAboveHorizon(game);
                return !game.alive() || share > 0.2;
            },
            STARTUP_TIMEOUT, 250ms))
            << "the mountains do not rise above the horizon: " << share << " of the sky rows are ground";
        ASSERT_TRUE(game.alive());
        EXPECT_EQ(quit(game), 0);
    }
    const std::string recorded = worldDat();
    EXPECT_NE(recorded.find("format = 2\n"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("generator = terrain\n"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find(std::string("seed = ") + SEED + "\n"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("time_of_day = 0.5\n"), std::string::npos) << recorded;

    // Other settings now, and the day cycle running: world.dat decides the seed, and the day goes on
    // where it stood.
    scratch.writeConfig("server.enabled = false\nsave.interval_seconds = 0\nworld.view_distance = 2\n"
                        "world.generator = flat\nworld.seed = 99\n");
    GameProcess again(dir);
    again.launch();
    ASSERT_TRUE(again.findWindow(STARTUP_TIMEOUT)) << again.failure;
    ASSERT_TRUE(again.takeFocus(STARTUP_TIMEOUT)) << again.failure;
    ASSERT_TRUE(waitFor(
        [&] {
            return !again.alive() ||
                   again.lastRunLog().find("[stream] view area loaded and meshed") != std::string::npos;
        },
        STARTUP_TIMEOUT));
    EXPECT_NE(again.lastRunLog().find(std::string("[world] terrain world, seed ") + SEED +
                                      ", generator version 1, time of day 0.500 (from world.dat)"),
              std::string::npos);
    EXPECT_EQ(quit(again), 0);
    const std::string later = worldDat();
    EXPECT_NE(later.find(std::string("seed = ") + SEED + "\n"), std::string::npos) << later;
    EXPECT_EQ(later.find("time_of_day = 0.5\n"), std::string::npos) << "the day went on: " << later;
}

TEST_F(TerrainEndToEnd, WorldFromBeforeWorldDatStreamsFlatGround) {
    // A world saved before worlds had a generator: chunk files, no world.dat. One start-area chunk
    // with the designed layers and a dug hole at 3, 60, 3 stands for it.
    std::string cells(size_t(393216), '\0');
    for (size_t i = 0; i < 98304; ++i) {
        const size_t y = i / 256;
        cells[4 * i] = char(y == 0 ? 7 : y <= 54 ? 1 : y <= 59 ? 3 : y == 60 ? 2 : 0);
    }
    cells[4 * (3 + 16 * 3 + 256 * 60)] = 0;
    fs::create_directories(dir / "saves/default/chunks");
    std::ofstream(dir / "saves/default/chunks/0.0.chunk", std::ios::binary) << cells;
    scratch.writeConfig("server.enabled = false\nsave.interval_seconds = 0\nworld.view_distance = 2\n"
                        "world.generator = terrain\nworld.seed = 2\ndebug.time_of_day = 0.5\n");
    ASSERT_TRUE(writePlayer(dir, playerLooking({8.5f, REST_EYE_Y, 8.5f}, 0.0f, 0.0f)));

    GameProcess game(dir);
    game.launch();
    ASSERT_TRUE(game.findWindow(STARTUP_TIMEOUT)) << game.failure;
    ASSERT_TRUE(game.takeFocus(STARTUP_TIMEOUT)) << game.failure;
    ASSERT_TRUE(waitFor(
        [&] {
            return !game.alive() ||
                   game.lastRunLog().find("[stream] view area loaded and meshed") != std::string::npos;
        },
        STARTUP_TIMEOUT));
    EXPECT_NE(game.lastRunLog().find("[world] a world without world.dat: its new ground stays flat"),
              std::string::npos);
    EXPECT_EQ(quit(game), 0);

    EXPECT_NE(worldDat().find("generator = flat\n"), std::string::npos) << worldDat();
    EXPECT_EQ(game.cellId(3, 60, 3), 0) << "the saved hole is kept";
    // The ring of generated chunks around the start area (written by the first save) is flat ground
    // where the seed's terrain rises to 148 within 170 blocks.
    for (int x : {-64, -50, 64, 70, 79})
        for (int z : {-64, 0, 79}) {
            SCOPED_TRACE(testing::Message() << x << ", " << z);
            EXPECT_EQ(game.cellId(x, 60, z), 2);
            EXPECT_EQ(game.cellId(x, 61, z), 0);
            EXPECT_EQ(game.cellId(x, 54, z), 1);
        }
}
