// The settings screen end to end through the real game binary with real X key events on a private
// Xvfb: the view distance raised on the screen grows the loaded area and moves the fog in a frame,
// lowered it unloads chunks and writes the changed ones, a value out of range is refused, and
// quaderra.conf keeps its comments, unknown keys and an environment override when the screen saves.
// Reads the game's log, its files and the screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/game_session.h"

namespace {

using namespace e2e;

constexpr int WINDOW_W = 1280, WINDOW_H = 720;
constexpr auto STARTUP_TIMEOUT = 120s;
constexpr auto STEP_TIMEOUT = 90s;
// The view distance slider, the settings screen's first field (centred panel, DejaVu Sans 18 px).
constexpr int VIEW_SLIDER_X = 500, VIEW_SLIDER_Y = 289;

const std::string CONFIG = "# Quaderra settings, kept by hand\n"
                           "server.enabled = false\n"
                           "save.interval_seconds = 0\n"
                           "debug.time_of_day = 0.5\n"
                           "debug.mobs_still = true\n"
                           "my.notes = the screen must keep this\n"
                           "\n"
                           "; the view distance is what the test raises\n"
                           "world.view_distance = 4\n"
                           "render.fov = 50\n";

// Grass against sky: pixels of a band below the horizon that are green rather than sky blue. With the
// eye 1.62 above flat ground, a field of view of 60 degrees and 720 rows, rows 8 to 14 below the
// centre see the ground 72 to 126 blocks away: inside the fog of view distance 4 (it ends at 64
// blocks), clear of it at 12 (it begins at 168).
int greenInFarBand(const GameProcess& game) {
    const Shot shot = game.grabWindow({100, WINDOW_H / 2 + 8, WINDOW_W - 100, WINDOW_H / 2 + 15});
    if (!shot.valid()) return -1;
    int green = 0;
    for (uint32_t p : shot.pixels)
        if (channel(p, 8) > channel(p, 0) + 12) ++green;
    return green * 100 / int(shot.pixels.size());
}

class SettingsEndToEnd : public testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(GAME_BINARY)) GTEST_SKIP() << "the game binary is not built";
        if (run("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
        ASSERT_TRUE(xServer.start(WINDOW_W, WINDOW_H)) << "Xvfb could not be started";
        ASSERT_TRUE(scratch.create("quaderra-settings-e2e")) << "no scratch directory";
        scratch.writeConfig(CONFIG);
        // Chunk 5 of the x axis, looking east along the flat ground: the start area's chunks at x 0
        // stay within view distance 4 (and its unload margin) and leave at 2.
        ASSERT_TRUE(writePlayer(scratch.path(), playerLooking({88.5f, REST_EYE_Y, 8.5f}, 0.0f, 0.0f)));
    }
    void TearDown() override {
        if (HasFailure() && !scratch.path().empty())
            std::printf("--- game log ---\n%s\n", readFile(scratch.path() / GAME_LOG).c_str());
    }
    static size_t count(const GameProcess& game, const std::string& line) {
        const std::string log = game.lastRunLog();
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    }
    bool said(const GameProcess& game, const std::string& line, size_t times = 1) const {
        return waitFor([&] { return count(game, line) >= times; }, STEP_TIMEOUT);
    }
    // Types `value` into the view distance slider: Ctrl+click opens its text field (with its text
    // selected, so typing replaces it), Enter takes the value.
    bool typeValue(const GameProcess& game, const std::string& value) const {
        const size_t before = count(game, "[settings] typing into world.view_distance");
        if (!waitFor(
                [&] {
                    xdo("mousemove --sync --window " + game.window + " " + std::to_string(VIEW_SLIDER_X) +
                        " " + std::to_string(VIEW_SLIDER_Y));
                    xdo("keydown ctrl");
                    xdo("click 1");
                    xdo("keyup ctrl");
                    return waitFor(
                        [&] { return count(game, "[settings] typing into world.view_distance") > before; },
                        3s);
                },
                STEP_TIMEOUT))
            return false;
        for (char c : value) game.key(std::string(1, c));
        game.key("Return");
        return true;
    }

    PrivateXServer xServer;
    ScratchDir scratch;
};

TEST_F(SettingsEndToEnd, ViewDistanceLiveBothWaysAndTheFileKeepsWhatItHad) {
    const std::string written = readFile(scratch.path() / "quaderra.conf");
    GameProcess game(scratch.path());
    game.environment.emplace_back("QUADERRA_RENDER_FOV", "60");
    game.launch();
    ASSERT_TRUE(game.findWindow(STARTUP_TIMEOUT) && game.takeFocus(STEP_TIMEOUT)) << game.failure;
    game.origin = game.geometry();
    ASSERT_TRUE(said(game, "[stream] view area loaded and meshed")) << "the first view never filled";
    const int greenBefore = greenInFarBand(game);
    EXPECT_LT(greenBefore, 20) << "at view distance 4 the ground 72 blocks away lies in the fog";

    // Each visit: Ctrl+P opens the screen, and the view distance is typed into its first field.
    int visits = 0;
    const auto editViewDistance = [&](const std::string& value) {
        game.key("ctrl+p");
        if (!said(game, "[settings] screen shown", size_t(++visits))) return false;
        return typeValue(game, value);
    };
    ASSERT_TRUE(editViewDistance("12"));
    ASSERT_TRUE(said(game, "[settings] world.view_distance = 12 applied"));
    ASSERT_TRUE(said(game, "[stream] view distance 12 chunks"));
    game.key("Escape"); // closes the screen and writes the file
    ASSERT_TRUE(said(game, "[settings] quaderra.conf written: world.view_distance"));
    // The area grows without a restart: the 25 x 25 chunks around the player come in and are meshed.
    ASSERT_TRUE(said(game, "[stream] view area loaded and meshed", 2)) << "the larger area never filled";
    EXPECT_TRUE(waitFor([&] { return greenInFarBand(game) > 80; }, STEP_TIMEOUT))
        << "the fog did not move out: " << greenInFarBand(game) << " % green (before " << greenBefore
        << " %)";

    // Out of range: refused on the screen, nothing applied or written.
    ASSERT_TRUE(editViewDistance("40"));
    ASSERT_TRUE(said(game, "[settings] world.view_distance = 40 refused"));
    game.key("Escape");
    ASSERT_TRUE(said(game, "[settings] screen closed", 2));
    EXPECT_EQ(game.lastRunLog().find("view distance 40"), std::string::npos);

    // Lowered: the start area's chunk at x 0 leaves the map, and having never been saved it is written.
    const fs::path startChunk = scratch.path() / "saves/default/chunks/0.0.chunk";
    EXPECT_FALSE(fs::exists(startChunk)) << "nothing has saved the start area yet";
    ASSERT_TRUE(editViewDistance("2"));
    ASSERT_TRUE(said(game, "[stream] view distance 2 chunks"));
    EXPECT_TRUE(waitFor(
        [&] { return fs::exists(startChunk) && chunkCells(readFile(startChunk)).size() == CHUNK_BYTES; },
        STEP_TIMEOUT))
        << "the changed chunk that left the view was not written";
    game.key("Escape");
    ASSERT_TRUE(said(game, "[settings] quaderra.conf written: world.view_distance", 2));
    EXPECT_TRUE(game.alive());
    std::string expected = written;
    expected.replace(expected.find("world.view_distance = 4"), 23, "world.view_distance = 2");
    EXPECT_EQ(readFile(scratch.path() / "quaderra.conf"), expected)
        << "only the changed value differs; the environment's field of view is not written";
    game.key("Escape"); // quits, saving
    EXPECT_EQ(game.waitExit(STEP_TIMEOUT), 0);
}

} // namespace
