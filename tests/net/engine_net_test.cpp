// The engine's own server and client, through the game binary run for a few frames in a fresh working
// directory. Starts child processes; each writes only inside its own temporary directory.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "net/net_test_support.h"

namespace {

namespace fs = std::filesystem;

// The result of one run. exitCode stays -1 unless the child ended by itself, so a crash or a kill
// by signal can't pass for exit code 0.
struct GameRun {
    int exitCode = -1;
    std::string output;
};

class EngineNetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, since mkdtemp replaces the X's in place; dir is taken from it only
        // afterwards.
        char pattern[] = "/tmp/quaderra-net-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        // The game runs with this directory as its working directory, so the assets are linked in.
        // remove_all later deletes the link, not the directory it points to.
        fs::create_directory_symlink(fs::path(QUADERRA_SOURCE_DIR) / "assets", dir / "assets");
    }
    void TearDown() override {
        // With an error_code, a failed removal doesn't throw out of the teardown.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Writes the config, runs the game in a child process and blocks until it ends, at most about
    // 200 seconds. A second call in one test overwrites the config and the log.
    GameRun runGame(const std::string& conf, int frames = 20) {
        // The temporary stream is closed at the end of this statement, so the config is complete
        // on disk before the child starts.
        std::ofstream(dir / "quaderra.conf") << conf;
        const fs::path logPath = dir / "output.log";
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The child leaves through _exit, so it neither flushes stdio buffers copied from the
            // test process nor runs its exit handlers. 126 means the setup before exec failed, 127
            // that exec itself did.
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            FILE* out = std::fopen(logPath.c_str(), "w");
            if (!out) ::_exit(126);
            ::dup2(::fileno(out), 1);
            ::dup2(::fileno(out), 2);
            const std::string binary = QUADERRA_BINARY_DIR "/src/core/quaderra";
            const std::string count = std::to_string(frames);
            ::execl(binary.c_str(), binary.c_str(), "--frames", count.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        GameRun run;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(200);
        // With WNOHANG, waitpid gives 0 while the child still runs, which leaves room for the
        // deadline check between polls.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ADD_FAILURE() << "the game did not finish in time";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // False after the SIGKILL above, so a run that timed out keeps -1.
        if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
        std::ifstream in(logPath);
        std::stringstream text;
        text << in.rdbuf();
        run.output = text.str();
        return run;
    }

    static size_t count(const std::string& text, const std::string& needle) {
        size_t n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }

    fs::path dir;
};

TEST_F(EngineNetTest, ServerStartsAndTheEnginesClientIsAcceptedOnce) {
    const uint16_t port = nettest::unusedPort();
    const GameRun run = runGame("server.port = " + std::to_string(port) + "\n");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string started = "Server started on port " + std::to_string(port);
    const std::string connected = "Connected to 127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(count(run.output, started), 1u) << run.output;
    EXPECT_EQ(count(run.output, connected), 1u) << run.output;
    EXPECT_EQ(count(run.output, "New client connected!"), 1u) << run.output;
    // Both streams go to one log, so first positions in it give the order: listening, then
    // connected, then accepted.
    EXPECT_LT(run.output.find(started), run.output.find(connected));
    EXPECT_LT(run.output.find(connected), run.output.find("New client connected!"));
    EXPECT_EQ(count(run.output, "Connection error"), 0u) << run.output;
}

TEST_F(EngineNetTest, DisabledServerLeavesServerAndClientOff) {
    const uint16_t port = nettest::unusedPort();
    const GameRun run = runGame("server.enabled = false\nserver.port = " + std::to_string(port) + "\n");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(count(run.output, "Server started"), 0u) << run.output;
    EXPECT_EQ(count(run.output, "Connected to"), 0u) << run.output;
    EXPECT_EQ(count(run.output, "New client connected!"), 0u) << run.output;
    EXPECT_EQ(count(run.output, "Connection error"), 0u) << run.output;
}

TEST_F(EngineNetTest, TakenPortIsLoggedAndTheGameRunsWithoutNetwork) {
    nettest::Listener other; // another program holding the port
    const GameRun run = runGame("server.port = " + std::to_string(other.port) + "\n");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(count(run.output, "Server could not be started: bind"), 1u) << run.output;
    EXPECT_EQ(count(run.output, "Server started"), 0u) << run.output;
    EXPECT_EQ(count(run.output, "Connected to"), 0u) << run.output;
    EXPECT_EQ(count(run.output, "New client connected!"), 0u) << run.output;
    // The kernel completes connections to a listening socket before accept is called, so one made
    // during the run would still be queued here after the game has ended.
    EXPECT_LT(::accept(other.fd, nullptr, nullptr), 0) << "the client connected to the other program";
}

} // namespace
