// The loading screen end to end through the real game binary on a private Xvfb: the first frame of a
// start shows the panel with its bar over the sky, the count of ready chunks only grows until the 25
// around the player are ready and the panel goes, and a start that fails (a damaged world.dat) shows
// its reason on that screen until Escape.
// Reads the game's log, its screenshot and the screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "support/game_session.h"

namespace {

using namespace e2e;

constexpr int WINDOW_W = 1280, WINDOW_H = 720;
constexpr auto STARTUP_TIMEOUT = 120s;
constexpr auto STEP_TIMEOUT = 90s;
// The panel, centred: its middle band holds the bar and the text.
constexpr Rect PANEL_MIDDLE{420, 330, 860, 390};

// The panel's dark grey against the noon sky: pixels that are dark and nearly neutral.
bool panelPixel(uint32_t rgb) {
    const int r = channel(rgb, 16), g = channel(rgb, 8), b = channel(rgb, 0);
    return std::max({r, g, b}) < 90 && std::max({r, g, b}) - std::min({r, g, b}) < 25;
}
int panelShare(const Shot& shot) {
    if (!shot.valid()) return -1;
    int dark = 0;
    for (uint32_t p : shot.pixels) dark += panelPixel(p) ? 1 : 0;
    return dark * 100 / int(shot.pixels.size());
}

class LoadingEndToEnd : public testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(GAME_BINARY)) GTEST_SKIP() << "the game binary is not built";
        if (run("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
        ASSERT_TRUE(xServer.start(WINDOW_W, WINDOW_H)) << "Xvfb could not be started";
        ASSERT_TRUE(scratch.create("quaderra-loading-e2e")) << "no scratch directory";
        scratch.writeConfig("server.enabled = false\nsave.interval_seconds = 0\ndebug.time_of_day = 0.5\n"
                            "world.generator = terrain\nworld.seed = 7\nworld.view_distance = 6\n");
    }
    void TearDown() override {
        if (HasFailure() && !scratch.path().empty())
            std::printf("--- game log ---\n%s\n", readFile(scratch.path() / GAME_LOG).c_str());
    }
    static bool said(const GameProcess& game, const std::string& line) {
        return waitFor([&] { return game.lastRunLog().find(line) != std::string::npos; }, STEP_TIMEOUT);
    }

    PrivateXServer xServer;
    ScratchDir scratch;
};

TEST_F(LoadingEndToEnd, ProgressOnlyGrowsAndThePanelGoesWhenTheNearChunksAreReady) {
    {
        // The very first frame: nothing is meshed yet, so the panel and its bar are there.
        GameProcess first(scratch.path());
        first.launch({"--frames", "1", "--screenshot", "first.png"});
        ASSERT_EQ(first.waitExit(STARTUP_TIMEOUT), 0);
        EXPECT_NE(first.lastRunLog().find("[loading] screen shown (start)"), std::string::npos);
        int w = 0, h = 0, channels = 0;
        unsigned char* png = stbi_load((scratch.path() / "first.png").c_str(), &w, &h, &channels, 3);
        ASSERT_NE(png, nullptr);
        Shot shot;
        shot.rect = PANEL_MIDDLE;
        for (int y = PANEL_MIDDLE.y0; y < PANEL_MIDDLE.y1; ++y)
            for (int x = PANEL_MIDDLE.x0; x < PANEL_MIDDLE.x1; ++x) {
                const unsigned char* p = png + (size_t(y) * size_t(w) + size_t(x)) * 3;
                shot.pixels.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
            }
        // The sky above the panel is the veil's, not a half-built world.
        const unsigned char* corner = png + (size_t(40) * size_t(w) + 40) * 3;
        const bool skyCorner = corner[2] > corner[0] + 40 && corner[2] > 150;
        stbi_image_free(png);
        EXPECT_GT(panelShare(shot), 50) << "the first frame shows no loading panel";
        EXPECT_TRUE(skyCorner) << "the loading screen lies over the sky";
    }
    GameProcess game(scratch.path());
    game.launch();
    ASSERT_TRUE(game.findWindow(STARTUP_TIMEOUT) && game.takeFocus(STEP_TIMEOUT)) << game.failure;
    game.origin = game.geometry();
    ASSERT_TRUE(said(game, "[loading] near chunks ready; the screen closes"));
    // Every count the bar showed, in order: each larger than the one before, ending at all 25.
    const std::string log = game.lastRunLog();
    const std::regex line(R"(\[loading\] (\d+) of 25 chunks ready)");
    std::vector<int> counts;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        counts.push_back(std::stoi((*it)[1]));
    ASSERT_FALSE(counts.empty());
    for (size_t i = 1; i < counts.size(); ++i)
        EXPECT_GT(counts[i], counts[i - 1]) << "the progress went back";
    EXPECT_EQ(counts.back(), 25);
    // A later frame has no panel: the world is played on while the rest streams in.
    EXPECT_TRUE(waitFor([&] { return panelShare(game.grabWindow(PANEL_MIDDLE)) < 20; }, STEP_TIMEOUT))
        << panelShare(game.grabWindow(PANEL_MIDDLE)) << " % of the middle still looks like the panel";

    game.key("Escape");
    ASSERT_EQ(game.waitExit(STEP_TIMEOUT), 0);

    // A start that fails (a damaged world.dat, which is never overwritten) says why on the loading
    // screen, and Escape ends it with the failure's exit code.
    {
        std::ofstream damaged(scratch.path() / "saves/default/world.dat", std::ios::trunc);
        damaged << "not a world file\n";
    }
    GameProcess failing(scratch.path());
    failing.launch();
    ASSERT_TRUE(said(failing, "[loading] the start failed; the reason is on the loading screen"));
    ASSERT_TRUE(failing.findWindow(STEP_TIMEOUT) && failing.takeFocus(STEP_TIMEOUT)) << failing.failure;
    failing.origin = failing.geometry();
    EXPECT_TRUE(waitFor([&] { return panelShare(failing.grabWindow(PANEL_MIDDLE)) > 50; }, STEP_TIMEOUT))
        << "the reason is not on the screen";
    failing.key("Escape");
    EXPECT_EQ(failing.waitExit(STEP_TIMEOUT), 1);
    EXPECT_EQ(readFile(scratch.path() / "saves/default/world.dat"), "not a world file\n");
}

} // namespace
