// The game at the edges of its platform, through the real binary on a private Xvfb: a quit request
// from the system saves like a quit; a failed autosave is shown on screen and a failed save at the end
// in a box; a chunk whose autosave fails stays unsaved until a later save writes it; missing assets stop
// start-up with what is missing; started from another folder the game finds its assets next to itself and
// saves where it was started. Each run gets a fresh working directory; every wait is bounded and waits on the
// game's log, files or screen.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/game_session.h"

namespace {

using namespace e2e;

constexpr auto RUN_TIMEOUT = 120s;
constexpr auto STEP_TIMEOUT = 30s;

class PlatformEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(screen.start(1280, 720)) << "no Xvfb";
        ASSERT_TRUE(scratch.create("quaderra-platform")) << "no scratch directory";
        dir = scratch.path();
    }
    void TearDown() override {
        if (HasFailure()) std::printf("--- game log ---\n%s\n", readFile(dir / GAME_LOG).c_str());
    }
    void writeConfig(int autosaveSeconds) const {
        scratch.writeConfig(
            "server.enabled = false\nsave.interval_seconds = " + std::to_string(autosaveSeconds) +
            "\ndebug.time_of_day = 0.5\nworld.view_distance = 2\n");
    }
    static size_t count(const std::string& text, const std::string& needle) {
        size_t n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }
    bool said(const GameProcess& game, const std::string& text) const {
        return game.lastRunLog().find(text) != std::string::npos;
    }

    PrivateXServer screen;
    ScratchDir scratch;
    fs::path dir;
};

TEST_F(PlatformEndToEnd, ATerminalsEndOrAShutdownSignalSavesLikeAQuit) {
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
        fs::remove_all(dir / "saves");
        writeConfig(0); // nothing is saved before the end
        GameProcess game(dir);
        game.launch();
        ASSERT_TRUE(waitFor([&] { return said(game, "[stream] view area loaded and meshed"); }, RUN_TIMEOUT));
        ASSERT_FALSE(fs::exists(dir / "saves/default/player.dat"));
        game.sendSignal(signal);
        auto exitCode = game.waitExit(STEP_TIMEOUT);
        ASSERT_TRUE(exitCode.has_value()) << "the signal ended the game without its save";
        EXPECT_EQ(*exitCode, 0);
        EXPECT_TRUE(said(game, "Quit requested by the system or the console"));
        EXPECT_TRUE(said(game, "Game saved."));
        EXPECT_TRUE(game.player().has_value());
    }
}

TEST_F(PlatformEndToEnd, AFailedAutosaveShowsANoticeAndAFailedSaveAtTheEndABox) {
    writeConfig(1);
    // A folder where the player file's temporary file belongs: the player file cannot be replaced.
    fs::create_directories(dir / "saves/default/player.dat.tmp/x");
    GameProcess game(dir);
    game.launch();
    ASSERT_TRUE(game.findWindow(RUN_TIMEOUT)) << game.failure;
    ASSERT_TRUE(waitFor([&] { return said(game, "[save] notice shown: "); }, STEP_TIMEOUT));
    EXPECT_TRUE(said(game, "[save] notice shown: Is a directory"));
    // The notice is a red band at the top of the window, over the sky.
    game.origin = game.geometry();
    auto redPixels = [&] {
        Shot top = game.grabWindow({0, 0, 1280, 120});
        int red = 0;
        for (uint32_t pixel : top.pixels)
            red += channel(pixel, 16) > 110 && channel(pixel, 8) < 70 && channel(pixel, 0) < 70;
        return red;
    };
    EXPECT_TRUE(waitFor([&] { return redPixels() > 5000; }, STEP_TIMEOUT)) << redPixels() << " red pixels";

    // Quitting: the last save fails too, and a box says so until it is answered.
    // Escape is held until the box is up and let go then: the release of the key that quit must not
    // close the box that quitting opened.
    ASSERT_TRUE(game.takeFocus(STEP_TIMEOUT)) << game.failure;
    ASSERT_TRUE(holdKeyUntil(
        "Escape", [&] { return said(game, "[save] box shown: Speichern fehlgeschlagen"); }, STEP_TIMEOUT));
    EXPECT_TRUE(game.alive()) << "the game ended without waiting for its box";
    auto exitCode = game.waitExit(1s);
    EXPECT_FALSE(exitCode.has_value());
    ASSERT_TRUE(waitFor(
        [&] {
            game.key("Return");
            return (exitCode = game.waitExit(1s)).has_value();
        },
        STEP_TIMEOUT))
        << "Return did not close the box";
    EXPECT_EQ(*exitCode, 1) << "a failed save is no success";
}

TEST_F(PlatformEndToEnd, AChunkThatFailsToSaveStaysUnsavedIsReportedAndIsWrittenByTheNextSave) {
    writeConfig(1);
    // Looking straight down at the grass cell (0, 60, 0) of chunk 0.0; a folder where that chunk
    // file's temporary file belongs, so every write of the chunk fails until it is taken away.
    ASSERT_TRUE(writePlayer(dir, playerLooking({0.5f, REST_EYE_Y, 0.5f}, -90.0f, -89.0f)));
    const fs::path blocker = dir / "saves/default/chunks/0.0.chunk.tmp";
    fs::create_directories(blocker / "x");
    const std::string failedWrite = "Could not open saves/default/chunks/0.0.chunk.tmp for writing";
    GameProcess game(dir);
    game.launch();
    ASSERT_TRUE(game.findWindow(RUN_TIMEOUT) && game.takeFocus(STEP_TIMEOUT)) << game.failure;
    ASSERT_TRUE(game.waitSaves(2, RUN_TIMEOUT));

    xdo("click 1"); // the grass goes: the chunk has a change to save
    ASSERT_TRUE(
        waitFor([&] { return said(game, "[save] 1 chunk file(s) could not be written"); }, STEP_TIMEOUT));
    EXPECT_TRUE(said(game, "[save] notice shown: Is a directory"));
    // Kept unsaved: every later autosave tries the chunk again, and the others are written meanwhile.
    ASSERT_TRUE(waitFor([&] { return count(game.lastRunLog(), failedWrite) >= 3; }, STEP_TIMEOUT));
    EXPECT_FALSE(fs::exists(dir / "saves/default/chunks/0.0.chunk"));
    EXPECT_TRUE(game.waitSaves(1, STEP_TIMEOUT)) << "the player file is written all along";

    fs::remove_all(blocker);
    ASSERT_TRUE(waitFor([&] { return game.cellId(0, 60, 0) == 0; }, STEP_TIMEOUT))
        << "the next save did not write the removed grass";
    EXPECT_EQ(game.cellId(0, 59, 0), game.cellId(1, 59, 1)) << "the rest of the chunk is whole";
    EXPECT_FALSE(fs::exists(blocker));

    game.key("Escape");
    const auto exitCode = game.waitExit(STEP_TIMEOUT);
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_EQ(*exitCode, 0) << "everything was saved in the end";
    EXPECT_TRUE(said(game, "Game saved."));
}

TEST_F(PlatformEndToEnd, MissingAssetsStopStartUpSayingWhatIsMissing) {
    // A copy of the program with nothing beside it, started where there are no assets either.
    fs::remove(dir / "assets");
    writeConfig(0);
    fs::create_directories(dir / "program");
    fs::copy_file(GAME_BINARY, dir / "program/quaderra");
    GameProcess game(dir);
    game.command = {(dir / "program/quaderra").string()};
    game.launch({"--frames", "10"});
    auto exitCode = game.waitExit(RUN_TIMEOUT);
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_EQ(*exitCode, 1);
    EXPECT_TRUE(said(game, "Engine crashed: Missing game file assets/textures/terrain_atlas.png"));
    EXPECT_TRUE(
        said(game, "A file of the game is missing: assets/textures/terrain_atlas.png was found neither in "
                   "the working directory (" +
                       dir.string() + ") nor next to the program (" + (dir / "program").string() + ")"));
    EXPECT_FALSE(fs::exists(dir / "saves")) << "a failed start-up saves nothing";
}

TEST_F(PlatformEndToEnd, StartedFromAnotherFolderTheAssetsComeFromBesideTheProgram) {
    fs::remove(dir / "assets");
    writeConfig(0);
    ASSERT_TRUE(fs::exists(fs::path(GAME_BINARY).parent_path() / "assets/shaders/hud.glsl"));
    GameProcess game(dir);
    game.launch({"--frames", "30"});
    auto exitCode = game.waitExit(RUN_TIMEOUT);
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_EQ(*exitCode, 0);
    EXPECT_TRUE(
        said(game, "Assets read from next to the program: " + fs::path(GAME_BINARY).parent_path().string()));
    EXPECT_TRUE(said(game, "Saves are kept in " + (dir / "saves/default").string()));
    EXPECT_EQ(readFile(dir / "saves/default/player.dat").size(), PLAYER_BYTES);
    EXPECT_NE(readFile(dir / "logs/quaderra.log").find("Game saved."), std::string::npos);
    EXPECT_TRUE(fs::exists(fs::path(GAME_BINARY).parent_path() / "LICENSES/GLFW.txt"));
}

} // namespace
