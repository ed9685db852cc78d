// The engine's own server and client, through the game binary in a fresh working directory on an X
// server of the test's own (tests/support/game_session). Each run waits for the game's log to show
// that the network start-up is over and frames run, then quits with Escape like a player.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "core/net/net_test_support.h"
#include "support/game_session.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;

struct GameRun {
    int exitCode = -1;
    std::string output;
};

size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

class EngineNetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(GAME_BINARY)) GTEST_SKIP() << "game binary not built";
        ASSERT_TRUE(display.start(1280, 720)) << "Xvfb did not start";
        ASSERT_TRUE(scratch.create("quaderra-net")) << "no scratch directory";
    }

    // Runs the game with `conf` until `ready` holds on its log and an autosave shows frames running
    // past the first fixed steps (the accept is logged in one), then quits it with Escape.
    GameRun runGame(const std::string& conf, const std::string& ready) {
        scratch.writeConfig(conf + "save.interval_seconds = 1\nworld.view_distance = 2\n");
        GameProcess game(scratch.path());
        game.launch();
        GameRun run;
        const bool started = game.findWindow(120s) && game.takeFocus(60s);
        EXPECT_TRUE(started) << game.failure << game.lastRunLog();
        EXPECT_TRUE(waitFor([&] { return game.lastRunLog().find(ready) != std::string::npos; }, 120s))
            << "never logged: " << ready << "\n"
            << game.lastRunLog();
        EXPECT_TRUE(game.waitSaves(1, 120s)) << game.lastRunLog();
        if (started) game.key("Escape");
        run.exitCode = game.waitExit(120s).value_or(-1);
        run.output = game.lastRunLog();
        return run;
    }

    PrivateXServer display;
    ScratchDir scratch;
};

TEST_F(EngineNetTest, ServerStartsAndTheEnginesClientIsAcceptedOnce) {
    const uint16_t port = nettest::unusedPort();
    const GameRun run = runGame("server.port = " + std::to_string(port) + "\n", "New client connected!");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string started = "Server started on port " + std::to_string(port);
    const std::string connected = "Connected to 127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(count(run.output, started), 1u) << run.output;
    EXPECT_EQ(count(run.output, connected), 1u) << run.output;
    EXPECT_EQ(count(run.output, "New client connected!"), 1u) << run.output;
    EXPECT_LT(run.output.find(started), run.output.find(connected));
    EXPECT_LT(run.output.find(connected), run.output.find("New client connected!"));
    EXPECT_EQ(count(run.output, "Connection error"), 0u) << run.output;
}

TEST_F(EngineNetTest, DisabledServerLeavesServerAndClientOff) {
    const uint16_t port = nettest::unusedPort();
    const GameRun run =
        runGame("server.enabled = false\nserver.port = " + std::to_string(port) + "\n", "Framebuffer");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(count(run.output, "Server started"), 0u) << run.output;
    EXPECT_EQ(count(run.output, "Connected to"), 0u) << run.output;
    EXPECT_EQ(count(run.output, "New client connected!"), 0u) << run.output;
    EXPECT_EQ(count(run.output, "Connection error"), 0u) << run.output;
}

TEST_F(EngineNetTest, TakenPortIsLoggedAndTheGameRunsWithoutNetwork) {
    nettest::Listener other; // another program holding the port
    const GameRun run =
        runGame("server.port = " + std::to_string(other.port) + "\n", "Server could not be started: bind");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(count(run.output, "Server could not be started: bind"), 1u) << run.output;
    EXPECT_EQ(count(run.output, "Server started"), 0u) << run.output;
    EXPECT_EQ(count(run.output, "Connected to"), 0u) << run.output;
    EXPECT_EQ(count(run.output, "New client connected!"), 0u) << run.output;
    EXPECT_LT(::accept(other.fd, nullptr, nullptr), 0) << "the client connected to the other program";
}

} // namespace
