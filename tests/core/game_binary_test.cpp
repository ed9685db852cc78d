// The game binary end to end: a short headless run with its log lines and screenshot, settings checked
// against the declared keys, unreadable and damaged save files, failed saves and screenshots as exit
// code 1, the relay's bound address, a missing X server, and the command-line errors. Each run gets a
// fresh working directory (tests/support/game_session) and the ambient display; every run is bounded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/game_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct RunResult {
    int exitCode = -1; // -1: killed by a signal, or killed after the bound
    std::string out;   // standard output and error of this run
};

using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A scratch working directory with the game's assets linked in.
struct Sandbox {
    e2e::ScratchDir scratch;
    fs::path dir;
    Sandbox() {
        EXPECT_TRUE(scratch.create("quaderra-game"));
        dir = scratch.path();
    }
    // Runs the game to its end (killed after two minutes, which then fails the exit code check).
    RunResult run(const std::vector<std::string>& args, Environment environment = {}) const {
        e2e::GameProcess game(dir);
        game.leakCheck = true;
        game.environment = std::move(environment);
        game.launch(args);
        RunResult r;
        r.exitCode = game.waitExit(120s).value_or(-1);
        r.out = game.lastRunLog();
        return r;
    }
};

std::string readFile(const fs::path& path) {
    return e2e::readFile(path);
}

// Runs the game with a relay port that was free a moment ago, its quaderra.conf made by `config` for
// that port; when another program took the port in between, tries again with a new one.
RunResult runWithOwnPort(const Sandbox& box, const std::function<std::string(int port)>& config,
                         const std::vector<std::string>& args, Environment environment = {},
                         const std::string& bindAddress = "127.0.0.1", int* usedPort = nullptr) {
    RunResult r;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int port = e2e::freeTcpPort(bindAddress);
        EXPECT_NE(port, 0) << "no free port at " << bindAddress;
        std::ofstream(box.dir / "quaderra.conf") << config(port);
        if (usedPort) *usedPort = port;
        r = box.run(args, environment);
        if (r.out.find("Address already in use") == std::string::npos) break;
    }
    return r;
}

std::string portLine(int port) {
    return "server.port = " + std::to_string(port) + "\n";
}

} // namespace

TEST(GameBinary, ShortHeadlessRunLogsInOrderSavesAndWritesAScreenshot) {
    Sandbox box;
    // A port of our own, so parallel runs and other programs do not collide.
    RunResult r = runWithOwnPort(
        box, [](int port) { return portLine(port) + "db.host = db.test.local\ndb.password = s3cr3t-pw\n"; },
        {"--frames", "3", "--screenshot", "shot.png"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const char* lines[] = {"Engine initializing...",
                           "[BlockRegistry] Loaded 28 blocks from embedded data.",
                           "No save found, starting fresh.",
                           "Connecting to MySQL database at db.test.local...",
                           "Server started on port",
                           "Connected to 127.0.0.1:",
                           "Saving world...",
                           "Game saved."};
    size_t at = 0;
    for (const char* line : lines) {
        size_t found = r.out.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << r.out;
        if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(r.out.find("s3cr3t-pw"), std::string::npos);
    EXPECT_TRUE(fs::exists(box.dir / "shot.png"));
    EXPECT_GT(fs::file_size(box.dir / "shot.png"), 1000u);
    // A fresh world leaves whole chunk files, compressed (a new world's), the 81 of the start area and
    // its rim among them, and a 144-byte player file.
    int chunkFiles = 0;
    for (const auto& entry : fs::directory_iterator(box.dir / "saves/default/chunks")) {
        ++chunkFiles;
        EXPECT_LT(entry.file_size(), 393216u) << entry.path();
        EXPECT_EQ(e2e::chunkCells(readFile(entry.path())).size(), 393216u) << entry.path();
    }
    EXPECT_GE(chunkFiles, 81);
    for (int cx = -4; cx <= 4; ++cx)
        for (int cz = -4; cz <= 4; ++cz)
            EXPECT_TRUE(fs::exists(box.dir / "saves/default/chunks" /
                                   (std::to_string(cx) + "." + std::to_string(cz) + ".chunk")))
                << cx << "," << cz;
    EXPECT_EQ(fs::file_size(box.dir / "saves/default/player.dat"), 144u);
    // The second start finds the player file.
    RunResult again = box.run({"--frames", "1"});
    ASSERT_EQ(again.exitCode, 0) << again.out;
    EXPECT_NE(again.out.find("Player data loaded."), std::string::npos);
}

TEST(GameBinary, SettingsFromTheEnvironmentAndTheFileAreCheckedAgainstTheDeclaredKeys) {
    Sandbox box;
    // A byte-order mark before the first key, a misspelt key, and a time of day with trailing junk
    // from the environment (with spaces around it): each reported by name, nothing half-read.
    RunResult r = runWithOwnPort(
        box, [](int port) { return "\xEF\xBB\xBF" + portLine(port) + "save.intervall_seconds = 5\n"; },
        {"--frames", "3"},
        {{"QUADERRA_DEBUG_TIME_OF_DAY", " 0.5abc "}, {"QUADERRA_DB_HOST", "  db.env.local "}});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string& log = r.out;
    EXPECT_NE(
        log.find("unknown setting save.intervall_seconds (nearest known setting: save.interval_seconds)"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("setting debug.time_of_day: not a number"), std::string::npos) << log;
    EXPECT_NE(log.find("Connecting to MySQL database at db.env.local..."), std::string::npos) << log;
    EXPECT_EQ(log.find("quaderra.conf:1:"), std::string::npos) << log; // the marked first line was read
}

TEST(GameBinary, UnreadableSaveFilesAreLeftAloneAndADamagedChunkIsKeptBesideItsNewFile) {
    Sandbox box;
    std::ofstream(box.dir / "quaderra.conf") << "server.enabled = false\n";
    const fs::path chunks = box.dir / "saves/default/chunks";
    fs::create_directories(chunks);
    ASSERT_EQ(::mkfifo((chunks / "0.0.chunk").c_str(), 0600), 0); // opening it to read would block for ever
    fs::create_directories(box.dir / "saves/default/player.dat"); // not a file at all
    std::string damaged(1000, '\0');
    for (size_t i = 0; i < damaged.size(); i += 4) damaged[i] = 1; // stone cells at the bottom
    std::ofstream(chunks / "1.0.chunk", std::ios::binary) << damaged;

    // Every run is bounded, so a start-up that blocks fails here instead of hanging the suite.
    RunResult r = box.run({"--frames", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string& log = r.out;
    EXPECT_NE(log.find("saves/default/chunks/0.0.chunk exists but cannot be read"), std::string::npos) << log;
    EXPECT_NE(log.find("saves/default/player.dat exists but cannot be read"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_fifo(chunks / "0.0.chunk"));
    EXPECT_TRUE(fs::is_directory(box.dir / "saves/default/player.dat"));
    EXPECT_EQ(readFile(chunks / "1.0.chunk.damaged"), damaged);
    EXPECT_EQ(fs::file_size(chunks / "1.0.chunk"), 393216u);
    EXPECT_EQ(readFile(chunks / "1.0.chunk").substr(0, 4),
              std::string("\x01\0\0\0", 4)); // loaded, then saved whole
    EXPECT_NE(log.find("Game saved."), std::string::npos) << log;

    RunResult again = box.run({"--frames", "1"}); // whole now: nothing more is kept
    ASSERT_EQ(again.exitCode, 0) << again.out;
    EXPECT_FALSE(fs::exists(chunks / "1.0.chunk.damaged.2"));
}

TEST(GameBinary, AFailedSaveOrScreenshotAtExitIsExitCodeOneWithTheError) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        void (*prepare)(const fs::path& dir);
        const char* errorLine;
    };
    const Row rows[] = {
        {"player file cannot be replaced",
         {"--frames", "3"},
         [](const fs::path& dir) { fs::create_directories(dir / "saves/default/player.dat.tmp/x"); },
         "Game not saved completely"},
        {"screenshot to a full device",
         {"--frames", "3", "--screenshot", "/dev/full"},
         [](const fs::path&) {},
         "Screenshot could not be written to /dev/full"},
        {"screenshot below a regular file",
         {"--frames", "3", "--screenshot", "plain/shot.png"},
         [](const fs::path& dir) { std::ofstream(dir / "plain") << "x"; },
         "Screenshot could not be written to plain/shot.png"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox box;
        std::ofstream(box.dir / "quaderra.conf") << "server.enabled = false\n";
        row.prepare(box.dir);
        RunResult r = box.run(row.args);
        EXPECT_EQ(r.exitCode, 1) << r.out;
        const std::string& log = r.out;
        EXPECT_NE(log.find(row.errorLine), std::string::npos) << log;
        EXPECT_EQ(log.find("Screenshot written"), std::string::npos) << log;
    }
}

TEST(GameBinary, TheGamesOwnClientDialsTheAddressTheRelayIsBoundTo) {
    const std::pair<const char*, const char*> rows[] = {
        {"127.0.0.2", "127.0.0.2"}, {"::1", "::1"}, {"0.0.0.0", "127.0.0.1"}, {"::", "::1"}};
    for (const auto& [bind, dial] : rows) {
        SCOPED_TRACE(bind);
        Sandbox box;
        int port = 0;
        RunResult r = runWithOwnPort(
            box, [bind = bind](int p) { return portLine(p) + "server.bind = " + bind + "\n"; },
            {"--frames", "2"}, {}, dial, &port);
        ASSERT_EQ(r.exitCode, 0) << r.out;
        const std::string& log = r.out;
        EXPECT_NE(log.find(std::string("Connected to ") + dial + ":" + std::to_string(port)),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("Connection error"), std::string::npos) << log;
    }
}

TEST(GameBinary, NoXServerIsACrashWithExitCodeOneThatNamesTheReason) {
    Sandbox box;
    RunResult r = box.run({"--frames", "1"}, {{"WAYLAND_DISPLAY", std::nullopt}, {"DISPLAY", ":4093"}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("Engine crashed: Failed to initialize GLFW\n"), std::string::npos) << r.out;
    // The window system's own reason comes before it.
    const size_t reason = r.out.find("[window] GLFW error 0x10008: X11: Failed to open display :4093");
    EXPECT_NE(reason, std::string::npos) << r.out;
    EXPECT_LT(reason, r.out.find("Engine crashed")) << r.out;
    EXPECT_FALSE(fs::exists(box.dir / "saves")); // a failed start-up saves nothing
}

TEST(GameBinary, BadOptionsPrintTheUsageAndExitWithTwo) {
    Sandbox box;
    const std::vector<std::vector<std::string>> rows = {
        {"--bogus"}, {"--frames", "abc"}, {"--frames"}, {"--frames", "0"}};
    for (const auto& args : rows) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        RunResult r = box.run(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.out.find("usage: quaderra"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Engine initializing"), std::string::npos) << r.out;
    }
    RunResult help = box.run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--frames N"), std::string::npos);
}

// The test suite's events are raised only with --test-events: the variable alone does nothing, and with
// the option the console's close (SIGHUP here) saves and quits like any close.
TEST(GameBinary, TestEventsNeedTheirOptionAndAConsoleCloseSavesLikeAQuit) {
    Sandbox box;
    std::ofstream(box.dir / "quaderra.conf") << "server.enabled = false\nsave.interval_seconds = 0\n";
    std::ofstream(box.dir / "quaderra-test-event") << "console-close";
    RunResult plain = box.run({"--frames", "30"}, {{"QUADERRA_TEST_EVENT", "console-close"}});
    EXPECT_EQ(plain.exitCode, 0) << plain.out;
    EXPECT_EQ(plain.out.find("[test]"), std::string::npos) << plain.out;
    fs::remove(box.dir / "quaderra-test-event");
    fs::remove_all(box.dir / "saves");

    e2e::GameProcess game(box.dir);
    game.environment = {{"QUADERRA_TEST_EVENT", "console-close"}};
    game.launch({"--test-events"});
    ASSERT_TRUE(e2e::waitFor(
        [&] { return game.lastRunLog().find("[test] console-close is raised once") != std::string::npos; },
        120s))
        << game.log();
    std::ofstream(box.dir / "quaderra-test-event") << "console-close";
    EXPECT_EQ(game.waitExit(120s).value_or(-1), 0) << game.lastRunLog();
    EXPECT_NE(game.lastRunLog().find("[test] raising console-close"), std::string::npos) << game.lastRunLog();
    EXPECT_NE(game.lastRunLog().find("Game saved."), std::string::npos) << game.lastRunLog();
    EXPECT_EQ(fs::file_size(box.dir / "saves/default/player.dat"), 144u);
}

TEST(GameBinary, OneGamePerWorldASecondRefusesAndALockLeftByAKilledGameDoesNotBlock) {
    Sandbox box;
    std::ofstream(box.dir / "quaderra.conf") << "server.enabled = false\nsave.interval_seconds = 1\n";
    const std::string player = (box.dir / "saves/default/player.dat").string();
    {
        e2e::GameProcess first(box.dir);
        first.launch({"--frames", "1000000"});
        ASSERT_TRUE(e2e::waitFor([&] { return fs::exists(player) || !first.alive(); }, 120s)) << first.log();
        ASSERT_TRUE(first.alive()) << first.log();
        ASSERT_TRUE(first.waitSaves(1)) << first.log(); // well into its frames

        RunResult second = box.run({"--frames", "3"});
        EXPECT_EQ(second.exitCode, 1) << second.out;
        EXPECT_NE(second.out.find("The world saves/default is in use by another game"), std::string::npos)
            << second.out;
        EXPECT_EQ(second.out.find("Game saved."), std::string::npos) << second.out;

        // The first goes on and saves everything at its quit.
        EXPECT_TRUE(first.alive());
        first.sendSignal(SIGTERM);
        EXPECT_EQ(first.waitExit(120s).value_or(-1), 0) << first.lastRunLog();
        EXPECT_NE(first.lastRunLog().find("Game saved."), std::string::npos) << first.lastRunLog();
        EXPECT_EQ(fs::file_size(player), 144u);
        EXPECT_GT(fs::file_size(box.dir / "saves/default/chunks/0.0.chunk"), 0u); // raw or compressed
    }
    {
        // Killed while it holds the lock: the file stays, the lock does not.
        e2e::GameProcess killed(box.dir);
        killed.launch({"--frames", "1000000"});
        ASSERT_TRUE(killed.waitSaves(1)) << killed.log();
        killed.kill9();
    }
    EXPECT_TRUE(fs::exists(box.dir / "saves/default/world.lock"));
    RunResult next = box.run({"--frames", "3"});
    EXPECT_EQ(next.exitCode, 0) << next.out;
    EXPECT_NE(next.out.find("Player data loaded."), std::string::npos) << next.out;
}

TEST(GameBinary, APlayerSavedInFlightStillFliesAfterARestart) {
    Sandbox box;
    std::ofstream(box.dir / "quaderra.conf") << "server.enabled = false\n";
    ASSERT_TRUE(e2e::writePlayer(box.dir, e2e::playerLooking({0.5f, 90.0f, 0.5f}, -90.0f, 0.0f)));
    // Flying, as the game writes it: "QPST", version 1, one entry, tag 1 (flying), length 1, on.
    const std::string flying{'Q', 'P', 'S', 'T', 1, 0, 1, 0, 1, 0, 1, 0, 1};
    std::ofstream(box.dir / "saves/default/player_state.dat", std::ios::binary) << flying;
    RunResult r = box.run({"--frames", "60"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    auto player = e2e::readPlayer(box.dir);
    ASSERT_TRUE(player.has_value());
    EXPECT_EQ(player->pos[1], 90.0f) << "fell although flying";
    EXPECT_EQ(readFile(box.dir / "saves/default/player_state.dat"), flying);
    EXPECT_EQ(fs::file_size(box.dir / "saves/default/player.dat"), 144u);
}
