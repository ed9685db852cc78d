// The game driven by real input events: xdotool holds keys and buttons and moves the mouse in the
// game's window under Xvfb; the autosave (every second) and the files written at exit show the effect.
// One game process per test in a fresh working directory; reads its player and chunk files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#pragma GCC diagnostic pop

#include "support/game_session.h"

namespace {

using namespace e2e;

// The game as this test drives it: started with one option, its window found and focused, keys tapped
// across autosaves, ended with Escape; the keys this test presses are let go again at the end.
class InputGame : public GameProcess {
  public:
    using GameProcess::GameProcess;
    ~InputGame() {
        kill9();
        for (const char* key : {"w", "1", "2", "3", "Escape"}) xdo(std::string("keyup ") + key);
    }
    InputGame(const InputGame&) = delete;
    InputGame& operator=(const InputGame&) = delete;

    // Starts the game with one command-line option and its value.
    void start(const char* option = "--screenshot", const char* value = "shot.png") {
        launch({option, value});
    }

    // Waits for the window and gives it the keyboard focus; the captured cursor follows the focus.
    bool focus() { return findWindow(120s) && takeFocus(60s); }

    // A key held across two autosaves, so the polling game surely saw it down.
    bool tapKey(const std::string& key) {
        xdo("keydown " + key);
        bool ok = waitSaves(2);
        xdo("keyup " + key);
        return ok && waitSaves(1);
    }

    // Escape, then the process must end by itself with exit code 0: the exit code, -1 if it has not
    // ended within a minute.
    int quit() {
        xdo("keydown Escape");
        int code = waitExit(60s).value_or(-1);
        xdo("keyup Escape");
        return code;
    }

    // The column's ids from y 54 to 62 and the first slots, for failure messages.
    std::string describe(int x, int z) const {
        std::ostringstream s;
        s << "column (" << x << ", " << z << ") from y 54:";
        for (int y = 54; y <= 62; ++y) s << " " << cellId(x, y, z);
        if (auto p = player()) {
            s << "\nslots:";
            for (size_t i = 0; i < 4; ++i)
                s << " {" << p->slots[i].first << "," << int(p->slots[i].second) << "}";
            s << "\neye " << p->pos[0] << " " << p->pos[1] << " " << p->pos[2] << " pitch " << p->pitch;
        }
        return s.str() + "\n";
    }
};

// Mean brightness (0..255) of a screenshot rectangle.
double meanBrightness(const unsigned char* rgb, int width, int x0, int y0, int x1, int y1) {
    double sum = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const unsigned char* p = rgb + (size_t(y) * size_t(width) + size_t(x)) * 3;
            sum += (p[0] + p[1] + p[2]) / 3.0;
            ++n;
        }
    return sum / n;
}

TEST(InputEndToEnd, WalkDigPlaceAndSelectWithRealInputEvents) {
    if (!fs::exists(GAME_BINARY)) GTEST_SKIP() << "game binary not built";
    PrivateXServer display;
    // The game and every xdotool call inherit this display.
    ASSERT_TRUE(display.start(1280, 720)) << "Xvfb did not start";
    ScratchDir scratch;
    ASSERT_TRUE(scratch.create("quaderra-input")) << "no scratch directory";
    scratch.writeConfig("server.port = " + std::to_string(20000 + ::getpid() % 20000) +
                        "\nsave.interval_seconds = 1\n");
    InputGame game(scratch.path());
    game.start();
    ASSERT_TRUE(game.focus()) << game.failure << "\n" << game.log();

    // A fresh save: the player falls from the start and comes to rest on the grass.
    ASSERT_TRUE(game.waitLanded(120s)) << game.log();
    auto rest = *game.player();
    EXPECT_EQ(rest.pos[0], 0.0f);
    EXPECT_EQ(rest.pos[2], 0.0f);
    EXPECT_FLOAT_EQ(rest.yaw, -90.0f);

    // Hold W: at yaw -90 the player walks along -z, and x stays put.
    ASSERT_TRUE(holdKeyUntil(
        "w",
        [&] {
            auto p = game.player();
            return p && p->pos[2] < -1.5f;
        },
        60s))
        << game.log();
    ASSERT_TRUE(game.waitSaves(2));
    auto walked = *game.player();
    EXPECT_NEAR(walked.pos[0], 0.0f, 1e-4f); // cos(-90 degrees) in float is not quite 0
    EXPECT_FLOAT_EQ(walked.pos[1], 62.62f);
    EXPECT_LT(walked.pos[2], -1.5f);
    EXPECT_GT(walked.pos[2], -20.0f);

    // Look down: the pointer moves in steps the screen edge cannot clip, until the pitch is at its limit.
    ASSERT_TRUE(game.lookStraightDown(90s)) << game.log();
    auto looking = *game.player();
    EXPECT_FLOAT_EQ(looking.yaw, -90.0f);

    // The crosshair's cell on the grass layer: where the view ray crosses the grass top (y = 61).
    // x is 0 and the view has a tiny x component, so the column is 0 or -1; z follows the ray.
    const int hitZ = crosshairGrassZ(looking);
    auto grassColumn = [&]() -> int {
        for (int x : {0, -1})
            if (game.cellId(x, 60, hitZ) == 0) return x;
        return 99;
    };
    ASSERT_EQ(game.cellId(0, 60, hitZ), 2);
    ASSERT_EQ(game.cellId(-1, 60, hitZ), 2);

    // Left button held: the cell under the crosshair goes (and, one per frame, those below it within reach).
    ASSERT_TRUE(holdButtonUntil(
        1, [&] { return grassColumn() != 99; }, 30s))
        << game.log();
    const int hitX = grassColumn();
    ASSERT_TRUE(game.waitSaves(2));
    auto dug = *game.player();
    int dugDirt = 0;
    EXPECT_EQ(dug.slots[0].first, 2); // the grass went into the first empty slot
    EXPECT_EQ(dug.slots[0].second, 1);
    if (dug.slots[1].first == 3) dugDirt = dug.slots[1].second;
    EXPECT_LE(dugDirt, 3); // the reach is 5 blocks
    for (int y = 60 - dugDirt; y <= 60; ++y) EXPECT_EQ(game.cellId(hitX, y, hitZ), 0) << "y " << y;
    EXPECT_EQ(game.cellId(hitX, 59 - dugDirt, hitZ), 3);
    EXPECT_FLOAT_EQ(dug.pos[1], 62.62f); // the box spans two columns: the player does not fall in

    // Right button: place the grass back. Straight down the hole's floor is out of reach now, so aim
    // into the hole at its far wall, the grass cell beyond it in -z: the new block goes against that
    // wall's face, into the cell the grass was taken from. The eye is b blocks past that wall.
    const float b = dug.pos[2] - float(hitZ);
    ASSERT_GT(b, 0.0f);
    // A ray at pitch -p crosses the wall plane at y = eye - b tan p; aim at 60.5, the middle of the cell.
    const double wantPitch = -std::min(88.9, std::atan((dug.pos[1] - 60.5) / b) * 180.0 / 3.14159265358979);
    const int pixelsUp = int(std::lround((wantPitch - double(dug.pitch)) / 0.1));
    for (int moved = 0; moved < pixelsUp;) {
        int step = std::min(200, pixelsUp - moved);
        xdo("mousemove_relative -- 0 " + std::to_string(-step));
        moved += step;
        ASSERT_TRUE(game.waitSaves(1));
    }
    ASSERT_TRUE(game.waitSaves(1));
    auto aiming = *game.player();
    const double wallY =
        double(aiming.pos[1]) - double(b) * std::tan(-double(aiming.pitch) * 3.14159265358979 / 180.0);
    ASSERT_GT(wallY, 60.05) << "pitch " << aiming.pitch;
    ASSERT_LT(wallY, 60.95) << "pitch " << aiming.pitch;
    ASSERT_TRUE(holdButtonUntil(
        3, [&] { return game.cellId(hitX, 60, hitZ) == 2; }, 30s))
        << game.describe(hitX, hitZ) << game.log();

    // Key 3 moves the highlight to the third slot; Escape ends the game, which saves and screenshots.
    ASSERT_TRUE(game.tapKey("3"));
    ASSERT_EQ(game.quit(), 0) << game.log();

    EXPECT_EQ(game.cellId(hitX, 60, hitZ), 2) << game.describe(hitX, hitZ);
    for (int y = 60 - dugDirt; y < 60; ++y) EXPECT_EQ(game.cellId(hitX, y, hitZ), 0) << "y " << y;
    EXPECT_EQ(game.cellId(hitX, 60, hitZ - 1), 2); // the wall it was placed against is untouched
    auto final = *game.player();
    EXPECT_EQ(final.slots[0].second, 0); // the one grass block was spent and its slot emptied
    EXPECT_EQ(final.slots[0].first, 0);
    if (dugDirt > 0) {
        EXPECT_EQ(final.slots[1], std::make_pair(uint16_t(3), uint8_t(dugDirt)));
    }
    EXPECT_EQ(final.pos[2], looking.pos[2]);

    int w = 0, h = 0, channels = 0;
    unsigned char* shot = stbi_load((game.workDir / "shot.png").c_str(), &w, &h, &channels, 3);
    ASSERT_NE(shot, nullptr) << game.log();
    ASSERT_EQ(w, 1280);
    ASSERT_EQ(h, 720);
    // Slot i spans x from 412.5 + 50.56 i; the bar from y 645 to 700. The highlight brightens its slot.
    auto slot = [&](int i) {
        int x0 = int(412.5 + 50.555557 * i) + 8;
        return meanBrightness(shot, w, x0, 650, x0 + 34, 695);
    };
    const double s0 = slot(0), s2 = slot(2), s5 = slot(5);
    stbi_image_free(shot);
    EXPECT_GT(s2, s0 + 10.0) << s0 << " " << s2 << " " << s5;
    EXPECT_GT(s2, s5 + 10.0) << s0 << " " << s2 << " " << s5;

    // A restart finds the player where they left off: position, view and inventory, standing still.
    game.start("--frames", "30");
    ASSERT_EQ(game.waitExit(60s).value_or(-1), 0) << game.log();
    EXPECT_NE(game.lastRunLog().find("Player data loaded."), std::string::npos) << game.lastRunLog();
    auto restarted = *game.player();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(restarted.pos[i], final.pos[i]) << "axis " << i;
    EXPECT_EQ(restarted.yaw, final.yaw);
    EXPECT_EQ(restarted.pitch, final.pitch);
    EXPECT_EQ(restarted.slots, final.slots);
}

} // namespace
