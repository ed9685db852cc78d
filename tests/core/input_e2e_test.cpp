// The game driven by real input events: xdotool taps and holds keys and buttons and moves the mouse in
// the game's window under Xvfb; the autosave (every second), the files written at exit and the screen
// show the effect. Most tests run on a 1920 x 1080 screen, so that the 1280 x 720 window is not at its
// centre. One game process at a time per test in a fresh working directory; reads its player and chunk
// files and the private screen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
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

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>

#include "support/game_session.h"

namespace {

using namespace e2e;

// A standing player's feet rest anywhere within the collision's contact tolerance (1 mm) of the ground,
// depending on the frame times gravity last ran with.
constexpr float CONTACT_TOLERANCE = 1e-3f;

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
    scratch.writeConfig("server.port = " + std::to_string(e2e::freeTcpPort()) +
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
    EXPECT_NEAR(walked.pos[1], 62.62f, CONTACT_TOLERANCE);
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

    // A left click: the cell under the crosshair goes, and only that one.
    xdo("click 1");
    ASSERT_TRUE(waitFor([&] { return grassColumn() != 99; }, 30s)) << game.log();
    const int hitX = grassColumn();
    ASSERT_TRUE(game.waitSaves(2));
    auto dug = *game.player();
    const int dugDirt = 0;
    EXPECT_EQ(dug.slots[0].first, 2); // the grass went into the first empty slot
    EXPECT_EQ(dug.slots[0].second, 1);
    EXPECT_EQ(dug.slots[1].second, 0) << "one click, one block";
    EXPECT_EQ(game.cellId(hitX, 60, hitZ), 0);
    EXPECT_EQ(game.cellId(hitX, 59, hitZ), 3);
    EXPECT_NEAR(dug.pos[1], 62.62f,
                CONTACT_TOLERANCE); // the box spans two columns: the player does not fall in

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
    EXPECT_EQ(restarted.pos[0], final.pos[0]);
    EXPECT_NEAR(restarted.pos[1], final.pos[1], CONTACT_TOLERANCE);
    EXPECT_EQ(restarted.pos[2], final.pos[2]);
    EXPECT_EQ(restarted.yaw, final.yaw);
    EXPECT_EQ(restarted.pitch, final.pitch);
    EXPECT_EQ(restarted.slots, final.slots);
}

// --- On a screen larger than the window ---

constexpr int BIG_W = 1920, BIG_H = 1080;
constexpr int WINDOW_W = 1280, WINDOW_H = 720;
constexpr auto STARTUP = 120s;
constexpr auto STEP = 60s;
// The in-window menu (DejaVu Sans 18 px): the bar, "Hilfe" on it and "Über Quaderra..." below; the
// drop-down's background right of the item's text.
constexpr int MENU_BAR_Y = 12, MENU_HELP_X = 170, ITEM_ABOUT_X = 200, ITEM_ABOUT_Y = 67;
constexpr int DROP_DOWN_X = 320;
// Inside the About box, centred in the window.
constexpr Rect ABOUT_BOX{450, 290, 830, 430};

int countPixels(const Shot& shot, const std::function<bool(int r, int g, int b)>& wanted) {
    int n = 0;
    for (uint32_t p : shot.pixels) n += wanted(channel(p, 16), channel(p, 8), channel(p, 0));
    return n;
}
bool nearBlack(int r, int g, int b) {
    return r + g + b < 100;
}
// The box's near-black neutral grey background.
bool boxShown(const Shot& shot) {
    return shot.valid() &&
           countPixels(shot, [](int r, int g, int b) {
               return std::max({r, g, b}) < 45 && std::max({r, g, b}) - std::min({r, g, b}) < 12;
           }) > shot.rect.area() / 2;
}

class BigScreenInput : public testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(GAME_BINARY)) GTEST_SKIP() << "game binary not built";
        ASSERT_TRUE(display.start(BIG_W, BIG_H)) << "Xvfb did not start";
        ASSERT_TRUE(scratch.create("quaderra-input-big")) << "no scratch directory";
        // No server (a parallel test may hold the port); noon, so that the grass is bright.
        scratch.writeConfig("server.enabled = false\nsave.interval_seconds = 1\ndebug.time_of_day = 0.5\n");
    }
    void TearDown() override {
        if (HasFailure() && game) std::printf("--- game log ---\n%s\n", game->log().c_str());
    }
    // Stands the player on the start area's grass at (x, z), looking along yaw and pitch.
    void place(float x, float z, float yaw, float pitch) const {
        ASSERT_TRUE(writePlayer(scratch.path(), playerLooking({x, REST_EYE_Y, z}, yaw, pitch)));
    }
    // Starts the game with the pointer at the screen's centre, off the window's, waits for its window
    // and the focus, and until two autosaves show that frames run. A game that could not even open
    // the display is started again (at most twice, on a fresh X server if the old one stopped
    // answering): that is the test machine, not the game.
    bool start() {
        for (int attempt = 1;; ++attempt) {
            xdo("mousemove 960 540");
            game = std::make_unique<InputGame>(scratch.path());
            game->launch();
            if (game->focus()) break;
            bool noDisplay = game->lastRunLog().find("Failed to initialize GLFW") != std::string::npos;
            if (!noDisplay || attempt == 3) return false;
            std::printf("attempt %d: the game could not open display %s; starting again\n", attempt,
                        display.display.c_str());
            if (!display.answers()) {
                display.stop();
                if (!display.start(BIG_W, BIG_H)) return false;
            }
        }
        game->origin = game->geometry();
        return game->waitSaves(2, STARTUP);
    }
    // Two autosaves after the last action: the frames since then have seen it.
    SavedPlayer settled() const {
        EXPECT_TRUE(game->waitSaves(2));
        return game->player().value_or(SavedPlayer{});
    }
    Shot window(const Rect& rect) const { return game->grabWindow(rect); }
    bool pixelDark(int x, int y) const {
        Shot shot = window({x, y, x + 1, y + 1});
        return shot.valid() && brightness(shot.pixels[0]) < 200;
    }

    PrivateXServer display;
    ScratchDir scratch;
    std::unique_ptr<InputGame> game;
};

TEST_F(BigScreenInput, TwoStartsWithoutInputKeepTheSavedViewAndAnInstantEscapeTapQuits) {
    place(8.5f, 8.5f, 30.5f, -12.25f);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("start " + std::to_string(run));
        ASSERT_TRUE(start()) << game->failure;
        SavedPlayer running = settled();
        EXPECT_EQ(running.yaw, 30.5f);
        EXPECT_EQ(running.pitch, -12.25f);
        // Pressed and released at once, between two frames.
        game->key("Escape");
        ASSERT_EQ(game->waitExit(STEP).value_or(-1), 0) << "the tap did not quit";
        SavedPlayer saved = *game->player();
        EXPECT_EQ(saved.yaw, 30.5f);
        EXPECT_EQ(saved.pitch, -12.25f);
    }
}

TEST_F(BigScreenInput, LookingStraightDownAPressTakesTheBlockAndHoldingGoesOnDigging) {
    // In the middle of cell (0, 0), so the player sinks into the hole being dug and each block below
    // comes within reach in turn: grass at 60, dirt from 55 to 59, stone below. How many repeats a
    // hold of a given length makes is the input tables' business (in simulated time); here real
    // presses go in, the release comes when the state is reached (late on a busy machine), and what
    // they took must be a hole from the top whose blocks are all in the inventory.
    place(0.5f, 0.5f, -90.0f, -89.0f);
    ASSERT_TRUE(start()) << game->failure;
    // y 40 .. 54 stone, 55 .. 59 dirt, 60 grass: deeper than any hold here reaches.
    auto original = [](int y) { return uint16_t(y == 60 ? 2 : y >= 55 ? 3 : 1); };
    auto column = [&] {
        std::string ids;
        for (int y = 40; y <= 60; ++y) ids += std::to_string(game->cellId(0, y, 0)) + " ";
        return ids;
    };
    // The hole's depth: the cells dug from the top, all of them, and nothing below touched.
    auto depth = [&] {
        int dug = 0;
        while (dug < 21 && game->cellId(0, 60 - dug, 0) == 0) ++dug;
        for (int y = 40; y <= 60 - dug; ++y)
            if (game->cellId(0, y, 0) != original(y)) return -1;
        return dug;
    };
    // The inventory holds exactly the blocks of a hole `dug` deep: grass, then dirt, then stone.
    auto expectInventoryOf = [&](const SavedPlayer& saved, int dug) {
        const int dirt = std::clamp(dug - 1, 0, 5), stone = std::max(dug - 6, 0);
        EXPECT_EQ(saved.slots[0], std::make_pair(uint16_t(2), uint8_t(1)));
        if (dirt > 0) {
            EXPECT_EQ(saved.slots[1], std::make_pair(uint16_t(3), uint8_t(dirt)));
        }
        if (stone > 0) {
            EXPECT_EQ(saved.slots[2], std::make_pair(uint16_t(1), uint8_t(stone)));
        }
        EXPECT_EQ(saved.slots[size_t(1 + (dirt > 0) + (stone > 0))].second, 0) << "nothing else taken";
    };
    ASSERT_EQ(depth(), 0) << column();

    // A press takes the grass at once.
    ASSERT_TRUE(holdButtonUntil(
        1, [&] { return game->cellId(0, 60, 0) == 0; }, STEP));
    SavedPlayer clicked = settled();
    const int afterClick = depth();
    ASSERT_GE(afterClick, 1) << column();
    expectInventoryOf(clicked, afterClick);
    // The player has sunk into the hole before the next press.
    ASSERT_TRUE(
        waitFor([&] { return game->player()->pos[1] <= REST_EYE_Y - 1.0f + CONTACT_TOLERANCE; }, STEP));

    // Held: the repeats go on digging through the dirt, and the player sinks with them.
    ASSERT_TRUE(holdButtonUntil(
        1, [&] { return depth() >= 6; }, 4 * STEP))
        << column();
    SavedPlayer held = settled();
    const int afterHold = depth();
    ASSERT_GE(afterHold, 6) << column();
    expectInventoryOf(held, afterHold);
    EXPECT_TRUE(waitFor(
        [&] {
            return std::fabs(game->player()->pos[1] - (REST_EYE_Y - float(afterHold))) <= CONTACT_TOLERANCE;
        },
        STEP))
        << "standing on the first block below the hole";
}

TEST_F(BigScreenInput, EscapeClosesTheMenuFirstAndClosingABoxWithTheMouseLeavesTheView) {
    place(8.5f, 8.5f, 30.5f, -12.25f);
    ASSERT_TRUE(start()) << game->failure;
    auto openBar = [&] {
        return waitFor(
            [&] {
                if (pixelDark(700, MENU_BAR_Y)) return true;
                game->key("Alt_L");
                return waitFor([&] { return pixelDark(700, MENU_BAR_Y); }, 10s);
            },
            STEP);
    };

    // The menu bar is open: Escape closes it, and the game runs on.
    ASSERT_TRUE(openBar()) << "the menu bar did not open";
    game->key("Escape");
    EXPECT_TRUE(waitFor([&] { return !pixelDark(700, MENU_BAR_Y); }, STEP)) << "Escape left the bar open";
    SavedPlayer afterEscape = settled();
    ASSERT_TRUE(game->alive()) << "Escape with the menu open quit the game";
    EXPECT_EQ(afterEscape.yaw, 30.5f);
    EXPECT_EQ(afterEscape.pitch, -12.25f);

    // "Über Quaderra..." from "Hilfe", then OK clicked far from the menu item.
    ASSERT_TRUE(openBar()) << "the menu bar did not open again";
    ASSERT_TRUE(waitFor(
        [&] {
            if (pixelDark(DROP_DOWN_X, ITEM_ABOUT_Y)) return true;
            game->click(MENU_HELP_X, MENU_BAR_Y);
            return waitFor([&] { return pixelDark(DROP_DOWN_X, ITEM_ABOUT_Y); }, 10s);
        },
        STEP))
        << "the Hilfe menu did not open";
    game->click(ITEM_ABOUT_X, ITEM_ABOUT_Y);
    ASSERT_TRUE(waitFor([&] { return boxShown(window(ABOUT_BOX)); }, STEP, 250ms)) << "no About box";
    // The OK button: the lowest unbroken run of the box's button green (72, 110, 50) at least 40
    // pixels long (the title bar above has a similar green; the dimmed grass is textured, so its
    // pixels of that colour never run on).
    const Rect search{400, 250, 880, 470};
    Shot box = window(search);
    const int width = search.x1 - search.x0;
    int buttonY = -1, buttonX0 = width, buttonX1 = -1;
    for (int y = search.y1 - search.y0 - 1; y >= 0 && buttonY < 0; --y) {
        int runStart = -1;
        for (int x = 0; x <= width; ++x) {
            bool button = false;
            if (x < width) {
                uint32_t p = box.pixels[size_t(y * width + x)];
                button = std::abs(channel(p, 16) - 72) <= 8 && std::abs(channel(p, 8) - 110) <= 8 &&
                         std::abs(channel(p, 0) - 50) <= 8;
            }
            if (button && runStart < 0) runStart = x;
            if (!button && runStart >= 0) {
                if (x - 1 - runStart > 40) buttonY = y, buttonX0 = runStart, buttonX1 = x - 1;
                runStart = -1;
            }
        }
    }
    ASSERT_GE(buttonY, 0) << "no OK button found";
    const int okX = search.x0 + (buttonX0 + buttonX1) / 2, okY = search.y0 + buttonY - 8;
    ASSERT_GT(std::abs(okX - ITEM_ABOUT_X) + std::abs(okY - ITEM_ABOUT_Y), 500);
    game->click(okX, okY);
    EXPECT_TRUE(waitFor([&] { return !boxShown(window(ABOUT_BOX)); }, STEP, 250ms))
        << "OK did not close the box";
    SavedPlayer afterBox = settled();
    EXPECT_EQ(afterBox.yaw, 30.5f) << "the click on OK turned the view";
    EXPECT_EQ(afterBox.pitch, -12.25f);

    // With nothing open, Escape quits.
    game->key("Escape");
    ASSERT_EQ(game->waitExit(STEP).value_or(-1), 0);
    EXPECT_EQ(game->player()->yaw, 30.5f);
    EXPECT_EQ(game->player()->pitch, -12.25f);
}

// Where a world point shows in the 1280 x 720 window, as the game projects it (45 degree view).
glm::vec2 onScreen(const SavedPlayer& p, glm::vec3 point) {
    const glm::vec3 eye{p.pos[0], p.pos[1], p.pos[2]};
    const glm::vec3 front{p.front[0], p.front[1], p.front[2]};
    const glm::mat4 pv =
        glm::perspective(glm::radians(45.0f), float(WINDOW_W) / float(WINDOW_H), 0.1f, 1000.0f) *
        glm::lookAt(eye, eye + front, glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::vec4 clip = pv * glm::vec4(point, 1.0f);
    return {(clip.x / clip.w * 0.5f + 0.5f) * float(WINDOW_W),
            (0.5f - clip.y / clip.w * 0.5f) * float(WINDOW_H)};
}

TEST_F(BigScreenInput, TheTargetedCellIsOutlinedAndNothingIsWhenTheViewMeetsOnlySky) {
    // 60 degrees down along -z: the view ray meets the grass top 0.94 blocks ahead, in cell (0, 60, -1).
    const SavedPlayer down = playerLooking({0.5f, REST_EYE_Y, 0.5f}, -90.0f, -60.0f);
    place(0.5f, 0.5f, -90.0f, -60.0f);
    ASSERT_TRUE(start()) << game->failure;

    // The top face of that grass cell, under the crosshair: sample 20 points along each of its
    // four edges; each must have a near-black pixel within 3 px across the edge. The same test on lines
    // 40 px inside the face, over the same grass texture, must mostly fail.
    const glm::vec3 corners[4] = {{0, 61, -1}, {1, 61, -1}, {1, 61, 0}, {0, 61, 0}};
    auto darkAlong = [&](const Shot& shot, glm::vec2 a, glm::vec2 b, float inset) {
        const glm::vec2 mid = (a + b) * 0.5f;
        const glm::vec2 centre{WINDOW_W * 0.5f, WINDOW_H * 0.5f};
        const glm::vec2 in = glm::normalize(centre - mid) * inset;
        int dark = 0;
        for (int i = 1; i <= 20; ++i) {
            glm::vec2 q = a + (b - a) * (float(i) / 21.0f) + in;
            bool found = false;
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx) {
                    int x = int(q.x) + dx, y = int(q.y) + dy;
                    if (x < 0 || y < 0 || x >= WINDOW_W || y >= WINDOW_H) continue;
                    uint32_t p = shot.pixels[size_t(y * WINDOW_W + x)];
                    found |= nearBlack(channel(p, 16), channel(p, 8), channel(p, 0));
                }
            dark += found;
        }
        return dark;
    };
    glm::vec2 projected[4];
    for (int i = 0; i < 4; ++i) projected[i] = onScreen(down, corners[i]);
    Shot shot;
    EXPECT_TRUE(waitFor(
        [&] {
            shot = window({0, 0, WINDOW_W, WINDOW_H});
            if (!shot.valid()) return false;
            for (int i = 0; i < 4; ++i)
                if (darkAlong(shot, projected[i], projected[(i + 1) % 4], 0.0f) < 20) return false;
            return true;
        },
        STARTUP, 250ms))
        << "no dark outline along the targeted face's edges: " << [&] {
               std::ostringstream d;
               for (int i = 0; i < 4; ++i)
                   d << "(" << projected[i].x << ", " << projected[i].y << ") "
                     << darkAlong(shot, projected[i], projected[(i + 1) % 4], 0.0f) << " of 20; ";
               return d.str();
           }();
    for (int i = 0; i < 4; ++i)
        EXPECT_LT(darkAlong(shot, projected[i], projected[(i + 1) % 4], 40.0f), 10) << "edge " << i;

    // Turned up in steps the screen edge cannot clip, until the view meets only sky: no outline.
    ASSERT_TRUE(waitFor(
        [&] {
            xdo("mousemove_relative -- 0 -300");
            game->waitSaves(1, 10s);
            auto p = game->player();
            return p && p->pitch == 89.0f;
        },
        STEP));
    SavedPlayer up = settled();
    ASSERT_EQ(up.pitch, 89.0f);
    Shot sky = window({0, 0, WINDOW_W, WINDOW_H - 80}); // above the hotbar
    ASSERT_TRUE(sky.valid());
    int dark = 0;
    for (int y = 0; y < sky.rect.y1; ++y)
        for (int x = 0; x < WINDOW_W; ++x) {
            if (std::abs(x - WINDOW_W / 2) <= 14 && std::abs(y - WINDOW_H / 2) <= 14) continue; // crosshair
            uint32_t p = sky.pixels[size_t(y * WINDOW_W + x)];
            dark += nearBlack(channel(p, 16), channel(p, 8), channel(p, 0));
        }
    EXPECT_EQ(dark, 0) << "dark pixels with nothing in reach";
}

} // namespace
