// End-to-end checks of the window menu, full screen and autosave through the real game binary, driven
// by real X input events (xdotool) on a private Xvfb screen larger than the window.
// Runs the game as a child process in a fresh temporary directory; reads its save files and the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/game_session.h"

namespace {

using namespace e2e;

constexpr int SCREEN_W = 1600;
constexpr int SCREEN_H = 900;
// Start-up renders 81 chunks with a software GL driver; under parallel builds and sanitizers that can
// take a minute. Every wait is a poll of a condition, so generous bounds cost nothing when all is well.
constexpr auto STARTUP_TIMEOUT = 120s;
constexpr auto STEP_TIMEOUT = 60s;
// The 7 x 7 start area and the ring around it: what autosaves write of a fresh world. Saving the whole
// world writes these and the chunks streamed in around the player so far.
constexpr size_t START_CHUNKS = 81;

// The in-window menu (DejaVu Sans 18 px, the UI's dark style), window coordinates.
constexpr int MENU_GAME_X = 30, MENU_HELP_X = 170, MENU_BAR_Y = 12;
constexpr int ITEM_X = 60;
constexpr int ITEM_SAVE_Y = 85, ITEM_QUIT_Y = 111, ITEM_ABOUT_Y = 67;

// --- Screen ---

// Inside both information boxes, which sit centred in the 1280 x 720 window.
constexpr Rect SMALL_BOX_INSIDE{550, 325, 730, 395};
// Most of the About box; the short "Gespeichert" box covers only a third of it.
constexpr Rect ABOUT_BOX_INSIDE{450, 290, 830, 430};

// Pixels whose colour differs clearly between two grabs of the same rectangle.
int differing(const Shot& a, const Shot& b) {
    if (!a.valid() || a.pixels.size() != b.pixels.size()) return -1;
    int count = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        int d = 0;
        for (int shift : {0, 8, 16}) d += std::abs(channel(a.pixels[i], shift) - channel(b.pixels[i], shift));
        if (d > 60) ++count;
    }
    return count;
}

// What a box looks like, independently of the scene behind it: a near-black neutral grey background
// (the grass is dark but green, the sky light blue) with white text (nothing in the scene but the
// crosshair is white).
struct BoxLook {
    int background = 0;
    int text = 0;
};
BoxLook boxLook(const Shot& shot) {
    BoxLook look;
    for (uint32_t p : shot.pixels) {
        int r = channel(p, 16), g = channel(p, 8), b = channel(p, 0);
        int high = std::max({r, g, b}), low = std::min({r, g, b});
        if (high < 45 && high - low < 12) ++look.background;
        if (low > 200) ++look.text;
    }
    return look;
}
bool smallBoxShown(const Shot& shot) {
    BoxLook look = boxLook(shot);
    return look.background > shot.rect.area() / 3 && look.text > 150;
}
bool noBoxShown(const Shot& shot) {
    return shot.valid() && boxLook(shot).background < shot.rect.area() / 20;
}

// --- The game ---

// The game as the menu tests drive it: started until its window has the focus and shows the sky, and
// menu items chosen with the keyboard and the mouse.
class MenuGame : public GameProcess {
  public:
    using GameProcess::GameProcess;

    // Starts the game and waits until its window has the focus and the main loop draws the sky.
    // The sky is checked rather than a log line: it is the first sign that frames are being shown.
    bool start() {
        launch();
        if (!findWindow(STARTUP_TIMEOUT) || !takeFocus(STEP_TIMEOUT)) return false;
        origin = geometry();
        if (!waitFor(
                [&] {
                    if (!alive()) return false;
                    Shot sky = grabWindow({600, 80, 680, 120});
                    if (!sky.valid()) return false;
                    for (uint32_t p : sky.pixels)
                        if (brightness(p) < 450) return false;
                    return true;
                },
                STARTUP_TIMEOUT, 250ms)) {
            failure = "the sky was never drawn";
            return false;
        }
        return true;
    }

    // Opens the in-window bar with Left Alt, then the drop-down at `menuX`, then clicks the item.
    // Each step waits until the previous one is on screen.
    bool choose(int menuX, int itemY) const {
        auto dark = [&](int x, int y) {
            Shot shot = grabWindow({x, y, x + 1, y + 1});
            return shot.valid() && brightness(shot.pixels[0]) < 200; // the bar is dark grey on the sky
        };
        if (!waitFor(
                [&] {
                    if (dark(700, MENU_BAR_Y)) return true;
                    key("Alt_L");
                    return waitFor([&] { return dark(700, MENU_BAR_Y); }, 10s);
                },
                STEP_TIMEOUT))
            return false;
        if (!waitFor(
                [&] {
                    if (dark(menuX + 20, itemY)) return true;
                    click(menuX, MENU_BAR_Y);
                    return waitFor([&] { return dark(menuX + 20, itemY); }, 10s);
                },
                STEP_TIMEOUT))
            return false;
        click(ITEM_X + (menuX - MENU_GAME_X), itemY);
        return true;
    }
};

class MenuEndToEnd : public testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(GAME_BINARY)) GTEST_SKIP() << "the game binary is not built";
        if (run("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
        ASSERT_TRUE(xServer.start(SCREEN_W, SCREEN_H)) << "Xvfb could not be started";
        ASSERT_TRUE(scratch.create("quaderra-menu-e2e")) << "no scratch directory";
        dir = scratch.path();
    }
    // The scratch directory goes with the fixture.
    void TearDown() override {
        if (dir.empty()) return;
        if (HasFailure()) std::printf("--- game log ---\n%s\n", readFile(dir / GAME_LOG).c_str());
    }
    // No server (a parallel test may hold the port); autosave every `interval` seconds, 0 for none.
    // The day starts at noon: at the default dawn the lit grass is nearly as black as a box, and it
    // brightens fast; around noon it stays bright and changes slowly.
    void writeConfig(int interval) {
        // The smallest view distance keeps exactly the start area and its rim loaded around the start
        // (they lie within the view distance + 2), so a slow machine has no streaming on top.
        scratch.writeConfig("server.enabled = false\nsave.interval_seconds = " + std::to_string(interval) +
                            "\ndebug.time_of_day = 0.5\nworld.view_distance = 2\n");
    }
    // Starts the game on the private display. A game that could not even open the display is started
    // again (at most twice, on a fresh X server if the old one stopped answering): that is the test
    // machine, not the game. Any other start-up failure fails the test.
    bool startGame(MenuGame& game) {
        for (int attempt = 1;; ++attempt) {
            if (game.start()) return true;
            std::string log = game.log();
            bool noDisplay = log.rfind("Failed to initialize GLFW") != std::string::npos &&
                             log.rfind("Failed to initialize GLFW") > log.rfind("Engine initializing...");
            if (!noDisplay || attempt == 3) return false;
            bool answered = xServer.answers();
            std::printf("attempt %d: the game could not open display %s (the X server %s); starting again\n",
                        attempt, xServer.display.c_str(), answered ? "answers" : "does not answer");
            if (!answered) {
                xServer.stop();
                if (!xServer.start(SCREEN_W, SCREEN_H)) return false;
            }
        }
    }
    fs::path chunksDir() const { return dir / "saves/default/chunks"; }
    // Whole chunk files, raw or compressed; a file still being written has a temporary name.
    size_t wholeChunkFiles() const {
        size_t count = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(chunksDir(), ec))
            if (entry.path().extension() == ".chunk" &&
                chunkCells(readFile(entry.path())).size() == CHUNK_BYTES)
                ++count;
        return count;
    }
    bool playerFileWhole() const {
        std::error_code ec;
        return fs::file_size(dir / "saves/default/player.dat", ec) == PLAYER_BYTES;
    }
    bool worldOnDisk() const { return wholeChunkFiles() >= START_CHUNKS && playerFileWhole(); }

    PrivateXServer xServer;
    ScratchDir scratch;
    fs::path dir; // the scratch directory, the game's working directory
};

TEST_F(MenuEndToEnd, SaveFromTheMenuWritesTheWorldWhileTheGameRuns) {
    writeConfig(0); // nothing but the menu writes while the game runs
    MenuGame game(dir);
    ASSERT_TRUE(startGame(game)) << game.failure;
    // The folder holds the world's lock from the start; nothing is saved in it yet.
    ASSERT_FALSE(fs::exists(dir / "saves/default/player.dat")) << "saved before the menu was used";
    ASSERT_TRUE(noBoxShown(game.grabWindow(SMALL_BOX_INSIDE)));

    ASSERT_TRUE(game.choose(MENU_GAME_X, ITEM_SAVE_Y)) << "the Spiel menu did not open";
    EXPECT_TRUE(waitFor([&] { return worldOnDisk() && game.alive(); }, STEP_TIMEOUT))
        << wholeChunkFiles() << " whole chunk files, player file whole: " << playerFileWhole()
        << ", running: " << game.alive();

    // "Gespeichert" is up, and only a key pressed while it is up closes it.
    EXPECT_TRUE(
        waitFor([&] { return smallBoxShown(game.grabWindow(SMALL_BOX_INSIDE)); }, STEP_TIMEOUT, 250ms))
        << "no box after saving";
    game.key("Return");
    EXPECT_TRUE(waitFor([&] { return noBoxShown(game.grabWindow(SMALL_BOX_INSIDE)); }, STEP_TIMEOUT, 250ms))
        << "Return did not close the box";
    EXPECT_TRUE(game.alive()) << "saving from the menu must not end the game";
    EXPECT_EQ(game.log().find("Game saved."), std::string::npos) << "the game went through its shutdown";
}

TEST_F(MenuEndToEnd, QuitFromTheMenuSavesAndExitsWithCodeZero) {
    writeConfig(0);
    MenuGame game(dir);
    ASSERT_TRUE(startGame(game)) << game.failure;
    ASSERT_FALSE(fs::exists(dir / "saves/default/player.dat")); // only the world's lock is there

    ASSERT_TRUE(game.choose(MENU_GAME_X, ITEM_QUIT_Y)) << "the Spiel menu did not open";
    std::optional<int> code = game.waitExit(STEP_TIMEOUT);
    ASSERT_TRUE(code.has_value()) << "\"Beenden\" did not end the game";
    EXPECT_EQ(*code, 0);
    EXPECT_NE(game.log().find("Game saved."), std::string::npos);
    EXPECT_TRUE(worldOnDisk()) << wholeChunkFiles()
                               << " whole chunk files, player file whole: " << playerFileWhole();
}

// The first float of a player file (the eye's x), or NaN when it cannot be read whole.
float savedEyeX(const fs::path& playerFile) {
    std::string bytes = readFile(playerFile);
    if (bytes.size() != PLAYER_BYTES) return std::nanf("");
    float x = 0.0f;
    std::memcpy(&x, bytes.data(), sizeof x);
    return x;
}

TEST_F(MenuEndToEnd, NewWorldMovesTheWorldAsideAndTheNextStartIsFresh) {
    writeConfig(0);
    // A saved player at x 8.5 marks the old world: a fresh one starts at x 0.
    {
        fs::create_directories(dir / "saves/default");
        std::string player(PLAYER_BYTES, '\0');
        const float pose[8] = {8.5f, 62.62f, 8.5f, 0.0f, 0.0f, -1.0f, -90.0f, 0.0f};
        const int32_t slots = 36;
        std::memcpy(player.data(), pose, sizeof pose);
        std::memcpy(player.data() + sizeof pose, &slots, sizeof slots);
        std::ofstream(dir / "saves/default/player.dat", std::ios::binary) << player;
    }
    auto archived = [&]() -> fs::path {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir / "saves", ec))
            if (entry.path().filename().string().rfind("default-", 0) == 0) return entry.path();
        return {};
    };
    {
        MenuGame game(dir);
        ASSERT_TRUE(startGame(game)) << game.failure;
        // Ctrl+N asks first; Return answers "Ja".
        game.key("ctrl+n");
        ASSERT_TRUE(
            waitFor([&] { return smallBoxShown(game.grabWindow(SMALL_BOX_INSIDE)); }, STEP_TIMEOUT, 250ms))
            << "no question after Ctrl+N";
        EXPECT_TRUE(fs::exists(dir / "saves/default")) << "nothing moves before the answer";
        game.key("Return");
        ASSERT_TRUE(
            waitFor([&] { return !archived().empty() && !fs::exists(dir / "saves/default/player.dat"); },
                    STEP_TIMEOUT))
            << "the world was not moved";
        // The box names the folder; the log says the same.
        EXPECT_TRUE(waitFor(
            [&] { return game.log().find("[menu] world moved to saves/default-") != std::string::npos; },
            STEP_TIMEOUT));
        ASSERT_TRUE(
            waitFor([&] { return smallBoxShown(game.grabWindow(SMALL_BOX_INSIDE)); }, STEP_TIMEOUT, 250ms));
        game.key("Return");
        ASSERT_TRUE(
            waitFor([&] { return noBoxShown(game.grabWindow(SMALL_BOX_INSIDE)); }, STEP_TIMEOUT, 250ms));
        // "Beenden" from the menu: a key tap may fall between two frames' key polls under load.
        ASSERT_TRUE(game.choose(MENU_GAME_X, ITEM_QUIT_Y));
        std::optional<int> code = game.waitExit(STEP_TIMEOUT);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 0);
    }
    // The old world, whole, under its dated name; this session's last save went there too.
    const fs::path old = archived();
    const std::string name = old.filename().string();
    EXPECT_EQ(name.size(), std::string("default-2026-01-02_03-04-05").size()) << name;
    EXPECT_FLOAT_EQ(savedEyeX(old / "player.dat"), 8.5f);
    size_t oldChunks = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(old / "chunks", ec))
        if (chunkCells(readFile(entry.path())).size() == CHUNK_BYTES) ++oldChunks;
    EXPECT_GE(oldChunks, START_CHUNKS) << "the start area, its rim and what streamed in around them";
    // saves/default holds only the new world's identity: another random seed than the old world's.
    std::vector<std::string> fresh;
    for (const auto& entry : fs::directory_iterator(dir / "saves/default", ec))
        fresh.push_back(entry.path().filename().string());
    EXPECT_EQ(fresh, std::vector<std::string>{"world.dat"})
        << "the moved world's session wrote into saves/default";
    auto seedIn = [](const fs::path& file) {
        const std::string text = readFile(file);
        const size_t at = text.find("\nseed = ");
        return at == std::string::npos ? std::string()
                                       : text.substr(at + 8, text.find('\n', at + 1) - at - 8);
    };
    EXPECT_FALSE(seedIn(old / "world.dat").empty());
    EXPECT_FALSE(seedIn(dir / "saves/default/world.dat").empty());
    EXPECT_NE(seedIn(old / "world.dat"), seedIn(dir / "saves/default/world.dat"));

    // The next start creates a fresh world: the player from the start position, every chunk new.
    MenuGame again(dir);
    ASSERT_TRUE(startGame(again)) << again.failure;
    ASSERT_TRUE(again.choose(MENU_GAME_X, ITEM_QUIT_Y));
    std::optional<int> code = again.waitExit(STEP_TIMEOUT);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(worldOnDisk()) << wholeChunkFiles() << " whole chunk files";
    EXPECT_EQ(savedEyeX(dir / "saves/default/player.dat"), 0.0f);
    EXPECT_EQ(archived(), old) << "the old world stays where it was moved";
}

TEST_F(MenuEndToEnd, F11SwitchesToFullScreenAndBackToTheSamePlace) {
    writeConfig(0);
    MenuGame game(dir);
    ASSERT_TRUE(startGame(game)) << game.failure;
    // Away from the corner, so that a restored position is told apart from a default one.
    const Geometry windowed{120, 90, 1280, 720};
    xdo("windowmove " + game.window + " 120 90");
    ASSERT_TRUE(waitFor([&] { return game.geometry() == windowed; }, STEP_TIMEOUT))
        << describe(game.geometry());
    // Right of the window the screen is bare; in full screen the sky is drawn there too.
    auto skyAtRight = [&] {
        Shot shot = grab({1500, 60, 1501, 61});
        return shot.valid() && brightness(shot.pixels[0]) > 450;
    };
    ASSERT_FALSE(skyAtRight());

    const Geometry full{0, 0, SCREEN_W, SCREEN_H};
    game.key("F11");
    EXPECT_TRUE(waitFor([&] { return game.geometry() == full; }, STEP_TIMEOUT)) << describe(game.geometry());
    EXPECT_TRUE(waitFor(skyAtRight, STEP_TIMEOUT)) << "the frame does not fill the screen";

    game.key("F11");
    EXPECT_TRUE(waitFor([&] { return game.geometry() == windowed; }, STEP_TIMEOUT))
        << describe(game.geometry());
    EXPECT_TRUE(game.alive());
}

TEST_F(MenuEndToEnd, AboutBoxShowsItsTextOverTheStillScene) {
    writeConfig(1); // the player file shows when the player has come to rest
    MenuGame game(dir);
    ASSERT_TRUE(startGame(game)) << game.failure;
    ASSERT_TRUE(game.waitLanded(STARTUP_TIMEOUT)) << "the player did not land";
    // The camera is still; wait until two grabs of consecutive polls agree (a wandering mob may pass).
    Shot scene;
    Shot previous;
    ASSERT_TRUE(waitFor(
        [&] {
            scene = game.grabWindow(ABOUT_BOX_INSIDE);
            const int changed = previous.valid() ? differing(previous, scene) : -1;
            previous = scene;
            return changed >= 0 && changed < scene.rect.area() / 100;
        },
        STEP_TIMEOUT, 300ms))
        << "the scene does not hold still";
    ASSERT_TRUE(noBoxShown(scene));

    ASSERT_TRUE(game.choose(MENU_HELP_X, ITEM_ABOUT_Y)) << "the Hilfe menu did not open";
    Shot withBox;
    EXPECT_TRUE(waitFor(
        [&] {
            withBox = game.grabWindow(ABOUT_BOX_INSIDE);
            BoxLook look = boxLook(withBox);
            return look.background > withBox.rect.area() / 2 && look.text > 1000;
        },
        STEP_TIMEOUT, 250ms))
        << "no About box with its text (background " << boxLook(withBox).background << ", text "
        << boxLook(withBox).text << " pixels)";
    EXPECT_GT(differing(scene, withBox), scene.rect.area() / 2)
        << "the box area barely differs from the scene";

    game.key("Return");
    int changed = -1;
    EXPECT_TRUE(waitFor(
        [&] {
            changed = differing(scene, game.grabWindow(ABOUT_BOX_INSIDE));
            return changed >= 0 && changed < scene.rect.area() / 20;
        },
        STEP_TIMEOUT, 250ms))
        << "after closing the box, " << changed << " pixels differ from the scene before it";
    EXPECT_TRUE(game.alive());
}

TEST_F(MenuEndToEnd, AutosaveKeepsAnEditThroughAHardKillAndARestart) {
    writeConfig(1);
    MenuGame game(dir);
    ASSERT_TRUE(startGame(game)) << game.failure;
    ASSERT_TRUE(game.waitLanded(STARTUP_TIMEOUT)) << "the player did not land";

    // Look down in steps the screen edge cannot clip, until the pitch is at its limit.
    ASSERT_TRUE(game.lookStraightDown(STEP_TIMEOUT)) << "the view did not turn down";
    ASSERT_TRUE(game.waitSaves(1));
    const SavedPlayer looking = *game.player();
    // The crosshair's cell on the grass layer (y 60): the view ray at the grass top. The view has a
    // tiny x component, so the column is x 0 or -1.
    const int hitZ = crosshairGrassZ(looking);
    auto dugColumn = [&]() -> std::optional<int> {
        for (int x : {0, -1})
            if (savedCellId(dir, x, 60, hitZ) == 0) return x;
        return std::nullopt;
    };
    ASSERT_EQ(savedCellId(dir, 0, 60, hitZ), 2) << "grass before the edit";
    ASSERT_EQ(savedCellId(dir, -1, 60, hitZ), 2) << "grass before the edit";

    // Hold the button until an autosave has written the dug cell, then kill the game without warning.
    ASSERT_TRUE(holdButtonUntil(
        1, [&] { return dugColumn().has_value(); }, STEP_TIMEOUT))
        << "the edit was not autosaved";
    game.kill9();

    const int hitX = *dugColumn();
    EXPECT_EQ(wholeChunkFiles(), START_CHUNKS);
    for (const auto& entry : fs::directory_iterator(chunksDir())) {
        if (entry.path().extension() == ".chunk") {
            EXPECT_EQ(chunkCells(readFile(entry.path())).size(), CHUNK_BYTES) << entry.path();
        }
    }
    EXPECT_TRUE(playerFileWhole());

    // A restart reads the edited chunk back: its own shutdown save, which writes every loaded chunk,
    // still holds the hole.
    GameProcess again(dir);
    again.launch({"--frames", "30"});
    std::optional<int> code = again.waitExit(STARTUP_TIMEOUT);
    ASSERT_TRUE(code.has_value()) << "the restarted game did not end after 30 frames";
    EXPECT_EQ(*code, 0);
    std::string log = again.log();
    EXPECT_NE(log.find("Player data loaded."), std::string::npos);
    size_t restart = log.rfind("Engine initializing...");
    EXPECT_NE(log.find("Game saved.", restart == std::string::npos ? 0 : restart), std::string::npos);
    EXPECT_EQ(savedCellId(dir, hitX, 60, hitZ), 0) << "the dug cell came back";
    EXPECT_EQ(savedCellId(dir, hitX, 60, hitZ - 1), 2) << "a neighbour of the dug cell changed";
}

} // namespace
