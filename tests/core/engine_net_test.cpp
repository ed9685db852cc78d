// The engine's own server and client, through the game binary in a fresh working directory on an X
// server of the test's own (tests/support/game_session). Each run waits for the game's log to show
// that the network start-up is over and frames run, then quits with Escape like a player.
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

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

// A start of the game's network: settings before the port line, whether another program holds the
// port, the log line that shows the start-up is over, how often each log line shows and the lines
// that show in this order ("{port}" stands for the port).
struct NetStart {
    const char* name;
    const char* settings;
    bool portTaken;
    const char* ready;
    std::vector<std::pair<std::string, size_t>> counts;
    std::vector<std::string> order;
};

void PrintTo(const NetStart& start, std::ostream* os) {
    *os << start.name;
}

std::string withPort(std::string text, uint16_t port) {
    const std::string mark = "{port}";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark))
        text.replace(at, mark.size(), std::to_string(port));
    return text;
}

const NetStart NET_STARTS[] = {
    {"ServerStartsAndTheEnginesClientIsAcceptedOnce",
     "",
     false,
     "New client connected!",
     {{"Server started on port {port}", 1},
      {"Connected to 127.0.0.1:{port}", 1},
      {"New client connected!", 1},
      {"Connection error", 0}},
     {"Server started on port {port}", "Connected to 127.0.0.1:{port}", "New client connected!"}},
    {"DisabledServerLeavesServerAndClientOff",
     "server.enabled = false\n",
     false,
     "Framebuffer",
     {{"Server started", 0}, {"Connected to", 0}, {"New client connected!", 0}, {"Connection error", 0}},
     {}},
    {"TakenPortIsLoggedAndTheGameRunsWithoutNetwork",
     "",
     true,
     "Server could not be started: bind",
     {{"Server could not be started: bind", 1},
      {"Server started", 0},
      {"Connected to", 0},
      {"New client connected!", 0}},
     {}},
};

class EngineNetStartTest : public EngineNetTest, public ::testing::WithParamInterface<NetStart> {};

TEST_P(EngineNetStartTest, LogsTheStartOnceAndQuitsCleanly) {
    const NetStart& start = GetParam();
    std::optional<nettest::Listener> other; // another program holding the port
    const uint16_t port = start.portTaken ? other.emplace().port : nettest::unusedPort();
    const GameRun run = runGame(std::string(start.settings) + "server.port = " + std::to_string(port) + "\n",
                                withPort(start.ready, port));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    for (const auto& [line, times] : start.counts)
        EXPECT_EQ(count(run.output, withPort(line, port)), times) << line << "\n" << run.output;
    for (size_t i = 1; i < start.order.size(); ++i)
        EXPECT_LT(run.output.find(withPort(start.order[i - 1], port)),
                  run.output.find(withPort(start.order[i], port)))
            << start.order[i - 1] << " before " << start.order[i];
    if (other) {
        EXPECT_LT(::accept(other->fd, nullptr, nullptr), 0) << "the client connected to the other program";
    }
}

INSTANTIATE_TEST_SUITE_P(Net, EngineNetStartTest, ::testing::ValuesIn(NET_STARTS),
                         [](const ::testing::TestParamInfo<NetStart>& row) {
                             return std::string(row.param.name);
                         });

} // namespace
