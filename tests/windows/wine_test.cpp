// The Windows program (quaderra.exe from the mingw-w64 cross build) under Wine on a private Xvfb: a
// fresh world gives the same chunk and player files as this build's game and a frame that passes the
// sky/terrain rule; the native Win32 menu bar, opened from the keyboard, shows the About box and quits
// with the world saved; it joins this build's game as host (on an X server of its own), digs in the
// host's world and leaves cleanly when the host quits. What a Windows player meets first: the end of
// the session (a log-off) saves the play before the process ends; a fatal start-up error stays in a
// box that says what is missing; full
// screen and back gives the same window, and a box in full screen leaves the game on screen; a host
// whose menu stays open keeps its Linux joiner; started from another folder it finds its assets next
// to itself, takes a name and a file name beyond ASCII and saves where it was started. And what must
// hold on Windows too: closing the console saves the play like a quit (the console handler raised in
// the program through its test option), a crash writes a minidump and the log file beside the saves,
// rotated, and a second game on one world refuses it while a killed game's lock blocks nobody.
// Needs: wine on PATH, WINEPREFIX naming a prepared prefix (scripts/check-windows.sh makes one per run)
// and the .exe (QUADERRA_WINDOWS_EXE, else build/windows/src/core/quaderra.exe). Writes its scratch
// directories; starts and stops Wine's processes of that prefix; the host listens on a loopback port;
// reads window attributes of its own X server.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/net/net_test_support.h"
#include "support/frame_rules.h"
#include "support/game_session.h"
#include "windows/x_probe.h"

namespace {

using namespace e2e;

constexpr auto RUN_TIMEOUT = 240s;
constexpr auto STEP_TIMEOUT = 60s;
constexpr size_t START_CHUNKS = 81;
constexpr float CONTACT_TOLERANCE = 1e-3f; // the player collision's: a face this close touches
constexpr const char* MENU_OPENED = "[menu] menu bar opened from the keyboard";
constexpr const char* ABOUT_BOX_TITLE = "\xc3\x9c"
                                        "ber Quaderra";

fs::path windowsExe() {
    const char* configured = std::getenv("QUADERRA_WINDOWS_EXE");
    return configured && *configured ? fs::path(configured)
                                     : fs::path(QUADERRA_SOURCE_DIR "/build/windows/src/core/quaderra.exe");
}

int occurrences(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

template <class T> void put(std::string& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

// The frame tests' player: standing on the start area's grass (eye at y 62.62) at 8.5 / 8.5, looking
// `pitch` degrees (15 down by default) along -z, grass in hotbar slot `grassSlot`. The chunks stay
// fresh: no chunk file exists.
void writeStandingPlayer(const fs::path& dir, float pitch = -15.0f, int grassSlot = 4) {
    const float yaw = -90.0f;
    const float radPitch = pitch * 3.14159265f / 180.0f;
    std::string player;
    for (float v : {8.5f, REST_EYE_Y, 8.5f}) put(player, v);
    for (float v : {0.0f, std::sin(radPitch), -std::cos(radPitch)}) put(player, v);
    put(player, yaw);
    put(player, pitch);
    put(player, int32_t(36));
    for (int slot = 0; slot < 36; ++slot) {
        put(player, uint16_t(slot == grassSlot ? 2 : 0));
        put(player, uint8_t(slot == grassSlot ? 12 : 0));
    }
    fs::create_directories(dir / "saves/default");
    std::ofstream(dir / "saves/default/player.dat", std::ios::binary) << player;
}

// The game-controller libraries have threads of their own: one unloaded while the program runs can
// take the code from under its thread (a page fault on execute access at exit). Wine's loader trace
// names each library it unloads.
void expectControllerLibrariesStayLoaded(const std::string& log) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Unloaded module") == std::string::npos) continue;
        for (const char* library : {"xinput", "dinput"})
            EXPECT_EQ(line.find(library), std::string::npos) << "unloaded while the program ran: " << line;
    }
}

// Chunk file name -> contents, under `dir`.
std::map<std::string, std::string> chunkFiles(const fs::path& dir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir / "saves/default/chunks", ec))
        files[entry.path().filename().string()] = readFile(entry.path());
    return files;
}

// Pinned midday, no autosave, the smallest view distance: exactly the start area and its rim stay
// loaded, so the set of chunk files does not depend on how fast either program streams.
std::string config(int port) {
    return "debug.time_of_day = 0.5\nserver.port = " + std::to_string(port) +
           "\nsave.interval_seconds = 0\nworld.view_distance = 2\n";
}

class WindowsProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(std::getenv("WINEPREFIX") && *std::getenv("WINEPREFIX"))
            << "WINEPREFIX is not set: scripts/check-windows.sh prepares a prefix and runs these tests";
        ASSERT_FALSE(run("command -v wine").empty()) << "wine is not installed (scripts/install-deps.sh)";
        ASSERT_TRUE(fs::exists(windowsExe()))
            << windowsExe() << " is missing: cmake --build --preset windows";
        ASSERT_TRUE(screen.start(1280, 720)) << "no Xvfb";
        // Wine's own messages off, but for its loader's: the program's log names every library loaded
        // and unloaded (and where), which the tests check and a crash's address is read against.
        ::setenv("WINEDEBUG", "-all,+loaddll", 1);
        // A crash ends the program with its exception code instead of waiting in Wine's debugger.
        ::setenv("WINEDLLOVERRIDES", "winedbg.exe=d", 1);
    }
    void TearDown() override {
        // Wine's own processes of the prefix (its server, the desktop) belong to this test's X server:
        // they go with it, so the next test starts them on its own.
        run("wineserver -k");
        run("timeout 30 wineserver -w");
    }
    // The game under Wine in `dir`, started with `args`.
    void launchWindows(GameProcess& game, const std::vector<std::string>& args) {
        game.command = {"wine", windowsExe().string()};
        game.launch(args);
    }
    // Waits for Wine's processes of the prefix to end after the game did, so the files are final and
    // the next start does not meet the old server.
    void waitWineGone() { run("timeout 60 wineserver -w"); }

    PrivateXServer screen;
};

TEST_F(WindowsProgram, FreshWorldMatchesTheLinuxBuild) {
    ScratchDir winDir, linuxDir;
    ASSERT_TRUE(winDir.create("quaderra-wine"));
    ASSERT_TRUE(linuxDir.create("quaderra-wine-ref"));
    // A generated world of a fixed seed: the 32 chunks around the start area are terrain, generated
    // by each program on its own.
    const std::string terrain = "world.generator = terrain\nworld.seed = 20270104\n";
    winDir.writeConfig(config(20000 + ::getpid() % 20000) + terrain);
    linuxDir.writeConfig(config(20001 + ::getpid() % 20000) + terrain);
    writeStandingPlayer(winDir.path());
    writeStandingPlayer(linuxDir.path());

    const std::vector<std::string> args{"--frames", "120", "--screenshot", "shot.png"};
    GameProcess windows(winDir.path());
    launchWindows(windows, args);
    auto windowsExit = windows.waitExit(RUN_TIMEOUT);
    waitWineGone();
    ASSERT_TRUE(windowsExit.has_value()) << "the Windows program did not finish\n" << windows.log();
    ASSERT_EQ(*windowsExit, 0) << windows.log();
    expectControllerLibrariesStayLoaded(windows.log());

    GameProcess linuxGame(linuxDir.path());
    linuxGame.launch(args);
    auto linuxExit = linuxGame.waitExit(RUN_TIMEOUT);
    ASSERT_TRUE(linuxExit.has_value()) << linuxGame.log();
    ASSERT_EQ(*linuxExit, 0) << linuxGame.log();

    // Chunks: the same names, each whole and byte for byte the same.
    auto windowsChunks = chunkFiles(winDir.path());
    auto linuxChunks = chunkFiles(linuxDir.path());
    ASSERT_GE(linuxChunks.size(), START_CHUNKS);
    ASSERT_EQ(windowsChunks.size(), linuxChunks.size()) << windows.log();
    for (const auto& [name, bytes] : linuxChunks) {
        auto found = windowsChunks.find(name);
        ASSERT_NE(found, windowsChunks.end()) << name << " was not written by the Windows program";
        ASSERT_EQ(chunkCells(found->second).size(), CHUNK_BYTES) << name << " is not a whole chunk file";
        EXPECT_TRUE(found->second == bytes) << name << " differs from the Linux build's";
    }
    // The same identity, and the generated rim really is terrain (not the flat ground of the area).
    EXPECT_EQ(readFile(winDir.path() / "saves/default/world.dat"),
              readFile(linuxDir.path() / "saves/default/world.dat"));
    EXPECT_NE(readFile(winDir.path() / "saves/default/world.dat").find("seed = 20270104"), std::string::npos);
    size_t generated = 0;
    for (const auto& [name, bytes] : linuxChunks)
        if (bytes != linuxChunks.at("0.0.chunk")) ++generated;
    EXPECT_GE(generated, START_CHUNKS - 49) << "the rim chunks are generated terrain";

    // Player: a whole record with the same position, view and inventory (the two C libraries' sine and
    // cosine may differ in the last bit). Standing, the feet rest anywhere within the collision's contact
    // tolerance (1 mm) of the grass, depending on the frame times gravity last ran with.
    EXPECT_EQ(readFile(winDir.path() / "saves/default/player.dat").size(), PLAYER_BYTES);
    auto windowsPlayer = readPlayer(winDir.path());
    auto linuxPlayer = readPlayer(linuxDir.path());
    ASSERT_TRUE(windowsPlayer.has_value());
    ASSERT_TRUE(linuxPlayer.has_value());
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(windowsPlayer->pos[i], linuxPlayer->pos[i], i == 1 ? CONTACT_TOLERANCE : 1e-4f)
            << "position " << i;
        EXPECT_NEAR(windowsPlayer->front[i], linuxPlayer->front[i], 1e-4f) << "view " << i;
    }
    EXPECT_NEAR(windowsPlayer->yaw, linuxPlayer->yaw, 1e-4f);
    EXPECT_NEAR(windowsPlayer->pitch, linuxPlayer->pitch, 1e-4f);
    EXPECT_EQ(windowsPlayer->slots, linuxPlayer->slots);

    // The last frame: sky above, terrain below, as on Linux (the native menu bar takes its rows from
    // the window, so the frame is shorter than the window).
    frames::Image shot = frames::loadPng((winDir.path() / "shot.png").string());
    ASSERT_EQ(shot.width, 1280) << windows.log();
    ASSERT_GT(shot.height, 600);
    frames::expectSkyAndTerrain(shot);
}

TEST_F(WindowsProgram, NativeMenuFromTheKeyboardShowsAboutAndQuitsSaved) {
    ScratchDir dir;
    ASSERT_TRUE(dir.create("quaderra-wine-menu"));
    dir.writeConfig(config(20002 + ::getpid() % 20000));
    writeStandingPlayer(dir.path());
    GameProcess game(dir.path());
    launchWindows(game, {});
    ASSERT_TRUE(game.findWindow(RUN_TIMEOUT)) << game.failure << "\n" << game.log();
    ASSERT_TRUE(waitFor([&] { return game.lastRunLog().find("New client connected") != std::string::npos; },
                        RUN_TIMEOUT))
        << game.log();
    ASSERT_TRUE(game.takeFocus(STEP_TIMEOUT)) << game.failure;

    auto aboutBox = [] { return xdo(std::string("search --name '^") + ABOUT_BOX_TITLE + "$'"); };
    // Each key press opens the bar once the game's next frame has seen it; keys sent after the log
    // line go to the bar's keyboard loop.
    auto openBar = [&](const std::string& key, int times) {
        game.key(key);
        return waitFor([&] { return occurrences(game.lastRunLog(), MENU_OPENED) >= times; }, STEP_TIMEOUT);
    };

    // "Hilfe" -> "Über Quaderra...": F10 selects "Spiel"; right twice is "Hilfe"; down opens it on
    // "Steuerung / Tasten"; down again skips the separator.
    ASSERT_TRUE(openBar("F10", 1)) << "F10 did not open the menu bar\n" << game.log();
    for (const char* step : {"Right", "Right", "Down", "Down", "Return"}) game.key(step);
    std::string box;
    ASSERT_TRUE(waitFor([&] { return !(box = aboutBox()).empty(); }, STEP_TIMEOUT)) << "no About box\n"
                                                                                    << game.log();
    // The box takes the keyboard; Return presses its OK button.
    ASSERT_TRUE(waitFor([&] { return xdo("getwindowfocus") == box; }, STEP_TIMEOUT))
        << "the box has no focus";
    game.key("Return");
    ASSERT_TRUE(waitFor([&] { return aboutBox().empty(); }, STEP_TIMEOUT)) << "the About box did not close";
    ASSERT_TRUE(game.alive()) << game.log();

    // "Spiel" -> "Beenden", this time through Left Alt: down opens "Spiel" on "Neue Welt", up wraps
    // round to its last item.
    ASSERT_TRUE(game.takeFocus(STEP_TIMEOUT)) << game.failure;
    ASSERT_TRUE(openBar("Alt_L", 2)) << "Left Alt did not open the menu bar\n" << game.log();
    for (const char* step : {"Down", "Up", "Return"}) game.key(step);
    auto exitCode = game.waitExit(STEP_TIMEOUT);
    waitWineGone();
    ASSERT_TRUE(exitCode.has_value()) << "the game did not quit\n" << game.log();
    EXPECT_EQ(*exitCode, 0) << game.log();
    expectControllerLibrariesStayLoaded(game.log());
    EXPECT_NE(game.lastRunLog().find("Game saved."), std::string::npos) << game.log();
    EXPECT_TRUE(game.player().has_value());
    auto chunks = chunkFiles(dir.path());
    EXPECT_EQ(chunks.size(), START_CHUNKS);
    for (const auto& [name, bytes] : chunks) EXPECT_EQ(chunkCells(bytes).size(), CHUNK_BYTES) << name;
}

// The login name this machine gives the test's user, which Wine hands to the Windows program as its
// user name.
std::string unixLoginName() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_name ? entry->pw_name : "";
}

// The chunk count in the joiner's "Joined HOST:PORT (N chunks so far)" line; -1 while there is none.
int joinedChunks(const std::string& log, const std::string& target) {
    const std::string line = "Joined " + target + " (";
    const size_t at = log.find(line);
    return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + line.size());
}

TEST_F(WindowsProgram, JoinsALinuxHostDigsThereAndLeavesCleanlyWhenTheHostQuits) {
    // The fixture's screen is the joiner's (Wine's processes belong to it); the host gets one of its own.
    const PrivateXServer& joinScreen = screen;
    PrivateXServer hostScreen;
    ASSERT_TRUE(hostScreen.start(1280, 720)) << "no Xvfb for the host";
    ScratchDir hostDir, joinDir;
    ASSERT_TRUE(hostDir.create("quaderra-wine-host") && joinDir.create("quaderra-wine-join"));
    // The host stands on the grass at 8.5 / 8.5, where the joiner starts; the joiner's view turns by
    // five degrees a pixel, so one short pointer move takes it straight down onto the grass cell below.
    writeStandingPlayer(hostDir.path());
    // The joiner is known by its login name, which would also be the host's: the host takes another,
    // and keeps a record under the login name at its own spot (a new name starts beside the host,
    // never inside it).
    std::string loginKey = unixLoginName();
    for (char& c : loginKey) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    fs::create_directories(hostDir.path() / "saves/default/players");
    fs::copy_file(hostDir.path() / "saves/default/player.dat",
                  hostDir.path() / "saves/default/players" / (loginKey + ".dat"),
                  fs::copy_options::overwrite_existing);
    joinDir.writeConfig("debug.time_of_day = 0.5\ninput.mouse_sensitivity = 5\n");
    constexpr int DIG_X = 8, DIG_Y = 60, DIG_Z = 8;

    auto on = [](const PrivateXServer& x) { ::setenv("DISPLAY", x.display.c_str(), 1); };
    on(hostScreen);
    GameProcess host(hostDir.path());
    // A port found free can be taken by another program before the host binds it: picked again.
    std::string port;
    for (int attempt = 1;; ++attempt) {
        port = std::to_string(nettest::unusedPort());
        hostDir.writeConfig("server.port = " + port +
                            "\nsave.interval_seconds = 1\ndebug.time_of_day = 0.5\nnet.name = wirt\n");
        host.launch();
        auto said = [&](const std::string& text) {
            return host.lastRunLog().find(text) != std::string::npos;
        };
        ASSERT_TRUE(
            waitFor([&] { return said("Server started on port") || said("Server could not be started"); },
                    RUN_TIMEOUT))
            << host.log();
        if (said("Server started on port " + port)) break;
        host.kill9();
        (void)host.waitExit(STEP_TIMEOUT);
        ASSERT_LT(attempt, 3) << "no free port for the host\n" << host.log();
    }
    ASSERT_TRUE(host.findWindow(RUN_TIMEOUT)) << host.failure << "\n" << host.log();

    // The joiner: no name configured, so the host knows it by its login name.
    on(joinScreen);
    const std::string target = "127.0.0.1:" + port;
    GameProcess joiner(joinDir.path());
    launchWindows(joiner, {"--join", target});
    ASSERT_TRUE(
        waitFor([&] { return joinedChunks(joiner.log(), target) >= 0 || !joiner.alive(); }, RUN_TIMEOUT))
        << joiner.log();
    EXPECT_GT(joinedChunks(joiner.log(), target), 0) << "the joiner started with no ground\n" << joiner.log();
    const std::string name = unixLoginName();
    ASSERT_FALSE(name.empty());
    ASSERT_TRUE(waitFor(
        [&] { return host.log().find("Player \"" + name + "\" joined") != std::string::npos; }, STEP_TIMEOUT))
        << host.log() << joiner.log();
    ASSERT_TRUE(joiner.findWindow(RUN_TIMEOUT) && joiner.takeFocus(STEP_TIMEOUT)) << joiner.failure << "\n"
                                                                                  << joiner.log();

    // The joiner digs the grass under its feet: the host checks and applies the edit and saves it. The
    // view turns down on a pointer move; moves that come while it already looks down change nothing.
    xdo("mousedown 1");
    const bool dug = waitFor(
        [&] {
            xdo("mousemove_relative -- 0 20");
            return host.cellId(DIG_X, DIG_Y, DIG_Z) == 0;
        },
        STEP_TIMEOUT, 250ms);
    xdo("mouseup 1");
    ASSERT_TRUE(dug) << "the joiner's dig never reached the host's save\n" << host.log() << joiner.log();
    ASSERT_TRUE(joiner.alive()) << joiner.log();

    // The host quits: it saves the dug cell, the joiner says so in a box, and Enter ends it cleanly.
    on(hostScreen);
    ASSERT_TRUE(host.takeFocus(STEP_TIMEOUT)) << host.failure;
    xdo("keydown Escape");
    const int hostExit = host.waitExit(STEP_TIMEOUT).value_or(-1);
    xdo("keyup Escape");
    ASSERT_EQ(hostExit, 0) << host.log();
    // Held until the host's autosave showed it, the dig may have gone on a few cells down: a hole from
    // the grass down to solid ground, its neighbours untouched.
    int floor = DIG_Y;
    while (floor > 50 && host.cellId(DIG_X, floor - 1, DIG_Z) == 0) --floor;
    EXPECT_GT(floor, 50) << "the hole has no bottom";
    EXPECT_GT(host.cellId(DIG_X, floor - 1, DIG_Z), 0) << "the ground under the hole";
    for (int y = floor; y <= DIG_Y; ++y)
        EXPECT_EQ(host.cellId(DIG_X, y, DIG_Z), 0) << "the joiner's dig, y " << y;
    EXPECT_EQ(host.cellId(DIG_X + 1, DIG_Y, DIG_Z), 2) << "grass beside the hole";
    EXPECT_EQ(host.cellId(DIG_X, DIG_Y, DIG_Z + 1), 2) << "grass beside the hole";
    on(joinScreen);
    // The host's goodbye, not the connection's end, tells the joiner.
    ASSERT_TRUE(
        waitFor([&] { return joiner.log().find("Verbindung getrennt") != std::string::npos; }, STEP_TIMEOUT))
        << joiner.log();
    EXPECT_NE(joiner.log().find("Verbindung getrennt: the host has left"), std::string::npos)
        << host.log() << joiner.log();
    ASSERT_TRUE(joiner.alive()) << "the joiner quit without its box\n" << joiner.log();
    // Enter closes the box; pressed again until the program has gone, should one come before the box.
    std::optional<int> joinExit;
    ASSERT_TRUE(waitFor(
        [&] {
            joiner.key("Return");
            return (joinExit = joiner.waitExit(1s)).has_value();
        },
        STEP_TIMEOUT))
        << "the joiner did not quit\n"
        << joiner.log();
    waitWineGone();
    EXPECT_EQ(*joinExit, 0) << joiner.log();
    expectControllerLibrariesStayLoaded(joiner.log());
    EXPECT_FALSE(fs::exists(joinDir.path() / "saves")) << "a joiner saves nothing of its own";
}

// --- What a Windows player meets first ---

std::string firstLine(std::string text) {
    if (size_t end = text.find('\n'); end != std::string::npos) text.resize(end);
    return text;
}

// The whole file under `dir`, empty while it is missing.
std::string logFile(const fs::path& dir) {
    return readFile(dir / "logs/quaderra.log");
}

constexpr int BIG_WIDTH = 1920, BIG_HEIGHT = 1080;

TEST_F(WindowsProgram, TheEndOfTheSessionSavesThePlayBeforeTheProcessEnds) {
    ScratchDir dir;
    ASSERT_TRUE(dir.create("quaderra-wine-session"));
    dir.writeConfig(config(20003 + ::getpid() % 20000)); // a fresh world, no autosave: nothing on disk yet
    GameProcess game(dir.path());
    launchWindows(game, {});
    ASSERT_TRUE(game.findWindow(RUN_TIMEOUT)) << game.failure << "\n" << game.log();
    ASSERT_TRUE(waitFor([&] { return game.lastRunLog().find("New client connected") != std::string::npos; },
                        RUN_TIMEOUT))
        << game.log();
    ASSERT_FALSE(fs::exists(dir.path() / "saves/default/player.dat"));

    // A log-off: every window hears that the session ends, and the processes are ended after that.
    run("wine wineboot --end-session");
    ASSERT_TRUE(game.waitExit(STEP_TIMEOUT).has_value()) << "the session's end did not end the program";
    waitWineGone();
    const std::string log = game.lastRunLog();
    EXPECT_NE(log.find("The session ends: saving now"), std::string::npos) << log;
    EXPECT_NE(log.find("Game saved."), std::string::npos) << log;
    EXPECT_TRUE(game.player().has_value()) << "the player was not saved";
    auto chunks = chunkFiles(dir.path());
    EXPECT_EQ(chunks.size(), START_CHUNKS);
    for (const auto& [name, bytes] : chunks) EXPECT_EQ(chunkCells(bytes).size(), CHUNK_BYTES) << name;
}

TEST_F(WindowsProgram, AFatalStartUpErrorStaysInABoxThatSaysWhatIsMissing) {
    // No assets in the working directory and none next to this copy of the program.
    ScratchDir dir;
    ASSERT_TRUE(dir.create("quaderra-wine-fatal"));
    fs::remove(dir.path() / "assets");
    dir.writeConfig(config(20004 + ::getpid() % 20000));
    fs::create_directories(dir.path() / "program");
    fs::copy_file(windowsExe(), dir.path() / "program/quaderra.exe");
    GameProcess game(dir.path());
    game.command = {"wine", (dir.path() / "program/quaderra.exe").string()};
    game.launch();

    // The box, shown: its title is the game's, and no game window comes.
    std::string box;
    ASSERT_TRUE(waitFor(
        [&] {
            box = firstLine(xdo("search --name '^QUADERRA$'"));
            return !box.empty() && xprobe::viewable(box);
        },
        RUN_TIMEOUT))
        << "no box\n"
        << game.log();
    ASSERT_TRUE(game.alive()) << "the program did not wait for the box\n" << game.log();
    // The box says what the error stream says: what is missing, where it was looked for, what to do.
    const std::string log = game.log();
    EXPECT_NE(
        log.find("A file of the game is missing: assets\\textures\\terrain_atlas.png was found neither in "
                 "the working directory"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("Keep the assets folder next to the program"), std::string::npos) << log;

    ASSERT_TRUE(waitFor(
        [&] {
            xdo("windowfocus " + box);
            return xdo("getwindowfocus") == box;
        },
        STEP_TIMEOUT))
        << "the box takes no focus";
    // Return presses OK; pressed again until the program has gone, should the first come too early.
    std::optional<int> exitCode;
    ASSERT_TRUE(waitFor(
        [&] {
            xdo("key Return");
            return (exitCode = game.waitExit(1s)).has_value();
        },
        STEP_TIMEOUT))
        << "the box did not end the program";
    waitWineGone();
    EXPECT_EQ(*exitCode, 1);
    EXPECT_NE(game.log().find("Engine crashed: Missing game file"), std::string::npos) << game.log();
    EXPECT_FALSE(fs::exists(dir.path() / "saves")) << "a failed start-up saves nothing";
}

// The game on a screen of 1920 x 1080 (the 1280 x 720 window and its frame fit), in front, its window
// placed.
class WindowsProgramOnBigScreen : public WindowsProgram {
  protected:
    void SetUp() override {
        WindowsProgram::SetUp();
        screen.stop();
        ASSERT_TRUE(screen.start(BIG_WIDTH, BIG_HEIGHT)) << "no Xvfb";
        ASSERT_TRUE(dir.create("quaderra-wine-screen"));
        dir.writeConfig(config(20005 + ::getpid() % 20000));
        writeStandingPlayer(dir.path());
    }
    void start() {
        launchWindows(game, {});
        ASSERT_TRUE(game.findWindow(RUN_TIMEOUT)) << game.failure << "\n" << game.log();
        ASSERT_TRUE(waitFor(
            [&] { return game.lastRunLog().find("New client connected") != std::string::npos; }, RUN_TIMEOUT))
            << game.log();
        ASSERT_TRUE(game.takeFocus(STEP_TIMEOUT)) << game.failure;
    }
    bool fullScreen() const {
        Geometry g = game.geometry();
        return g.x == 0 && g.y == 0 && g.width == BIG_WIDTH && g.height == BIG_HEIGHT;
    }
    void quit(const char* key = "Escape") {
        ASSERT_TRUE(game.takeFocus(STEP_TIMEOUT)) << game.failure;
        game.key(key);
        auto exitCode = game.waitExit(STEP_TIMEOUT);
        waitWineGone();
        ASSERT_TRUE(exitCode.has_value()) << game.log();
        EXPECT_EQ(*exitCode, 0) << game.log();
    }
    ScratchDir dir;
    GameProcess game{fs::path()};
};

// "Framebuffer W x H" lines of the log, in order.
std::vector<std::string> framebufferLines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (size_t at = line.find("Framebuffer "); at != std::string::npos) lines.push_back(line.substr(at));
    return lines;
}

TEST_F(WindowsProgramOnBigScreen, FullScreenAndBackGivesTheSameWindowEveryTime) {
    game.workDir = dir.path();
    start();
    const Geometry windowed = game.geometry();
    ASSERT_GT(windowed.width, 0);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        game.key("F11");
        ASSERT_TRUE(waitFor([&] { return fullScreen(); }, STEP_TIMEOUT)) << describe(game.geometry());
        game.key("F11");
        ASSERT_TRUE(waitFor([&] { return game.geometry() == windowed; }, STEP_TIMEOUT))
            << describe(game.geometry()) << " instead of " << describe(windowed);
    }
    // The frames drawn back in the window have the first frame's size again.
    ASSERT_TRUE(waitFor(
        [&] {
            auto lines = framebufferLines(game.lastRunLog());
            return lines.size() >= 5 && lines.back() == lines.front();
        },
        STEP_TIMEOUT))
        << game.lastRunLog();
    // Alt+F4 closes the window through the system's close (saved as any quit), and never opens the bar.
    quit("alt+F4");
    EXPECT_EQ(occurrences(game.lastRunLog(), MENU_OPENED), 0) << game.lastRunLog();
    EXPECT_NE(game.lastRunLog().find("Game saved."), std::string::npos) << game.lastRunLog();
}

TEST_F(WindowsProgramOnBigScreen, ABoxInFullScreenLeavesTheGameOnScreen) {
    game.workDir = dir.path();
    start();
    game.key("F11");
    ASSERT_TRUE(waitFor([&] { return fullScreen(); }, STEP_TIMEOUT)) << describe(game.geometry());

    // "Hilfe" -> "Über Quaderra..." from the keyboard, as in the menu test above.
    game.key("F10");
    ASSERT_TRUE(waitFor([&] { return occurrences(game.lastRunLog(), MENU_OPENED) >= 1; }, STEP_TIMEOUT))
        << game.log();
    for (const char* step : {"Right", "Right", "Down", "Down", "Return"}) game.key(step);
    auto aboutBox = [] { return firstLine(xdo(std::string("search --name '^") + ABOUT_BOX_TITLE + "$'")); };
    std::string box;
    ASSERT_TRUE(waitFor([&] { return !(box = aboutBox()).empty() && xprobe::viewable(box); }, STEP_TIMEOUT))
        << game.log();
    // Behind the box the game stays shown at full size, its picture on screen (sky at the top).
    EXPECT_TRUE(xprobe::viewable(game.window)) << "the game went off screen behind its box";
    EXPECT_TRUE(fullScreen()) << describe(game.geometry());
    Shot top = grab({0, 0, BIG_WIDTH, 40});
    ASSERT_TRUE(top.valid());
    EXPECT_GT(brightness(top.pixels[top.pixels.size() / 2]), 60) << "a dark screen behind the box";

    ASSERT_TRUE(waitFor(
        [&] {
            xdo("windowfocus " + box);
            return xdo("getwindowfocus") == box;
        },
        STEP_TIMEOUT))
        << "the box takes no focus";
    ASSERT_TRUE(waitFor(
        [&] {
            game.key("Return");
            return waitFor([&] { return aboutBox().empty(); }, 1s);
        },
        STEP_TIMEOUT))
        << "the box did not close";
    EXPECT_TRUE(xprobe::viewable(game.window)) << "the game stayed off screen after the box";
    EXPECT_TRUE(fullScreen()) << describe(game.geometry());
    quit();
}

TEST_F(WindowsProgram, AHostWhoseMenuStaysOpenKeepsItsLinuxJoiner) {
    // The fixture's screen is the host's (Wine's processes belong to it); the joiner gets one of its own.
    PrivateXServer joinScreen;
    ASSERT_TRUE(joinScreen.start(1280, 720)) << "no Xvfb for the joiner";
    ScratchDir hostDir, joinDir;
    ASSERT_TRUE(hostDir.create("quaderra-wine-menuhost") && joinDir.create("quaderra-wine-menujoin"));
    writeStandingPlayer(hostDir.path());
    const std::string port = std::to_string(nettest::unusedPort());
    hostDir.writeConfig("server.port = " + port + "\nsave.interval_seconds = 0\ndebug.time_of_day = 0.5\n");
    joinDir.writeConfig("debug.time_of_day = 0.5\nnet.name = linux-joiner\n");
    auto on = [](const PrivateXServer& x) { ::setenv("DISPLAY", x.display.c_str(), 1); };

    on(screen);
    GameProcess host(hostDir.path());
    launchWindows(host, {});
    ASSERT_TRUE(
        waitFor([&] { return host.lastRunLog().find("Server started on port " + port) != std::string::npos; },
                RUN_TIMEOUT))
        << host.log();
    ASSERT_TRUE(host.findWindow(RUN_TIMEOUT)) << host.failure << "\n" << host.log();

    on(joinScreen);
    GameProcess joiner(joinDir.path());
    joiner.launch({"--join", "127.0.0.1:" + port});
    ASSERT_TRUE(waitFor(
        [&] { return host.log().find("Player \"linux-joiner\" joined") != std::string::npos; }, RUN_TIMEOUT))
        << host.log() << joiner.log();

    // The host opens "Spiel" and leaves it open: the main thread sits in the menu's own loop.
    on(screen);
    ASSERT_TRUE(host.takeFocus(STEP_TIMEOUT)) << host.failure;
    host.key("F10");
    ASSERT_TRUE(waitFor([&] { return occurrences(host.lastRunLog(), MENU_OPENED) >= 1; }, STEP_TIMEOUT))
        << host.log();
    host.key("Down");
    auto dropped = [&] {
        return host.log().find("timed out") != std::string::npos ||
               joiner.log().find("Verbindung getrennt") != std::string::npos || !joiner.alive();
    };
    // Fifteen seconds with the menu open (longer than any timeout of the session): nobody is dropped.
    EXPECT_FALSE(waitFor(dropped, 15s)) << host.log() << joiner.log();
    EXPECT_TRUE(host.alive()) << host.log();

    // The menu closes; the host quits, and its farewell still reaches the joiner it kept.
    host.key("Escape");
    host.key("Escape");
    ASSERT_TRUE(host.takeFocus(STEP_TIMEOUT)) << host.failure;
    host.key("Escape");
    auto hostExit = host.waitExit(STEP_TIMEOUT);
    ASSERT_TRUE(hostExit.has_value()) << "Escape after the menu did not quit the host\n" << host.log();
    EXPECT_EQ(*hostExit, 0) << host.log();
    waitWineGone();
    ASSERT_TRUE(waitFor(
        [&] { return joiner.log().find("Verbindung getrennt: the host has left") != std::string::npos; },
        STEP_TIMEOUT))
        << joiner.log();
    joiner.kill9();
}

TEST_F(WindowsProgram, StartedFromAnotherFolderItFindsItsAssetsAndSavesThere) {
    // The working directory has no assets; the program's own folder (the build's) has them next to it.
    ScratchDir dir;
    ASSERT_TRUE(dir.create("quaderra-wine-elsewhere"));
    fs::remove(dir.path() / "assets");
    ASSERT_TRUE(fs::exists(windowsExe().parent_path() / "assets/textures/terrain_atlas.png"));
    dir.writeConfig(config(20006 + ::getpid() % 20000));
    writeStandingPlayer(dir.path());
    const std::string shotName = "\xe3\x83\xa6\xe3\x83\xbc\xe3\x82\xb6\xe3\x83\xbc.png"; // "ユーザー.png"
    const std::string name = "J\xc3\xbcrgen";
    GameProcess game(dir.path());
    // Wine hands the program its arguments and environment in the Unix locale's encoding.
    game.environment = {{"LANG", "C.UTF-8"}, {"QUADERRA_NET_NAME", name}};
    launchWindows(game, {"--frames", "120", "--screenshot", shotName});
    auto exitCode = game.waitExit(RUN_TIMEOUT);
    waitWineGone();
    ASSERT_TRUE(exitCode.has_value()) << game.log();
    ASSERT_EQ(*exitCode, 0) << game.log();

    const std::string log = game.log();
    EXPECT_NE(log.find("Assets read from next to the program"), std::string::npos) << log;
    std::string shownDir = "Z:" + dir.path().string(); // as Wine names a Unix path, with its separators
    for (char& c : shownDir) c = c == '/' ? '\\' : c;
    EXPECT_NE(log.find("Saves are kept in " + shownDir + "\\saves\\default"), std::string::npos) << log;
    EXPECT_NE(log.find("[net] Hosting as \"" + name + "\""), std::string::npos)
        << "the name from the environment\n"
        << log;
    EXPECT_EQ(readFile(dir.path() / "saves/default/player.dat").size(), PLAYER_BYTES);
    EXPECT_EQ(chunkFiles(dir.path()).size(), START_CHUNKS);
    EXPECT_FALSE(fs::exists(windowsExe().parent_path() / "saves")) << "a stray world beside the program";
    EXPECT_NE(logFile(dir.path()).find("Game saved."), std::string::npos) << "the log file beside the saves";
    frames::Image shot = frames::loadPng((dir.path() / shotName).string());
    ASSERT_EQ(shot.width, 1280) << "no screenshot under its own name\n" << log;
    frames::expectSkyAndTerrain(shot);
}

// --- The console, a crash and the world's lock ---

// The player of writeStandingPlayer looking steeply down (the grass 1 block ahead in reach, clear of
// its own box), grass in the selected slot 0.
void writePlacingPlayer(const fs::path& dir) {
    writeStandingPlayer(dir, -60.0f, 0);
}

// Pixels that differ between two grabs of one rectangle.
int changedPixels(const Shot& a, const Shot& b) {
    if (!a.valid() || !b.valid() || a.pixels.size() != b.pixels.size()) return 0;
    int changed = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) changed += a.pixels[i] != b.pixels[i];
    return changed;
}

// Wine cannot close a console from outside: the program's test option raises the console's close
// event through its own handler, on a thread of its own as the system would, once the test says so.
TEST_F(WindowsProgram, ClosingTheConsoleSavesThePlayAndEndsWithTheUsualCode) {
    ScratchDir dir;
    ASSERT_TRUE(dir.create("quaderra-wine-console"));
    dir.writeConfig(config(20006 + ::getpid() % 20000)); // no autosave: only the close can save the block
    writePlacingPlayer(dir.path());
    GameProcess game(dir.path());
    game.environment = {{"QUADERRA_TEST_EVENT", "console-close"}};
    launchWindows(game, {"--test-events"});
    ASSERT_TRUE(game.findWindow(RUN_TIMEOUT) && game.takeFocus(STEP_TIMEOUT)) << game.failure << "\n"
                                                                              << game.log();
    ASSERT_TRUE(waitFor([&] { return game.lastRunLog().find("New client connected") != std::string::npos; },
                        RUN_TIMEOUT))
        << game.log();
    ASSERT_NE(game.lastRunLog().find("[test] console-close is raised once"), std::string::npos) << game.log();
    game.origin = game.geometry();

    // A grass block placed on the ground ahead: the middle of the picture changes when it is there.
    const Rect ahead{560, 300, 720, 420};
    const Shot before = game.grabWindow(ahead);
    ASSERT_TRUE(before.valid());
    ASSERT_TRUE(waitFor(
        [&] {
            xdo("click 3");
            return waitFor([&] { return changedPixels(before, game.grabWindow(ahead)) > ahead.area() / 4; },
                           2s);
        },
        STEP_TIMEOUT))
        << "the placed block never showed\n"
        << game.log();
    ASSERT_FALSE(fs::exists(dir.path() / "saves/default/chunks")) << "saved before the close";

    std::ofstream(dir.path() / "quaderra-test-event") << "console-close";
    const std::optional<int> exitCode = game.waitExit(STEP_TIMEOUT);
    ASSERT_TRUE(exitCode.has_value()) << "the close did not end the program\n" << game.log();
    waitWineGone();
    EXPECT_EQ(*exitCode, 0) << game.log();
    const std::string log = game.lastRunLog();
    EXPECT_NE(log.find("[test] raising console-close"), std::string::npos) << log;
    EXPECT_NE(log.find("Game saved."), std::string::npos) << log;
    EXPECT_EQ(game.cellId(8, 61, 7), 2) << "the placed grass is in the saved chunk\n" << log;
    const auto player = game.player();
    ASSERT_TRUE(player.has_value());
}

// A crash (an access violation, raised through the test option) writes a minidump into logs/ and says
// so in the log file, and the run before it is kept as quaderra.1.log.
TEST_F(WindowsProgram, ACrashLeavesAMinidumpAndTheLogBesideTheSaves) {
    ScratchDir dir;
    ASSERT_TRUE(dir.create("quaderra-wine-crash"));
    dir.writeConfig(config(20007 + ::getpid() % 20000));
    {
        GameProcess first(dir.path());
        launchWindows(first, {"--frames", "3"});
        ASSERT_EQ(first.waitExit(RUN_TIMEOUT).value_or(-1), 0) << first.log();
        waitWineGone();
    }
    const std::string firstLog = logFile(dir.path());
    ASSERT_NE(firstLog.find("Game saved."), std::string::npos) << firstLog;

    GameProcess game(dir.path());
    game.environment = {{"QUADERRA_TEST_EVENT", "crash"}};
    launchWindows(game, {"--test-events"});
    ASSERT_TRUE(waitFor([&] { return logFile(dir.path()).find("New client connected") != std::string::npos; },
                        RUN_TIMEOUT))
        << game.log();
    std::ofstream(dir.path() / "quaderra-test-event") << "crash";
    const std::optional<int> exitCode = game.waitExit(STEP_TIMEOUT);
    ASSERT_TRUE(exitCode.has_value()) << "the crash did not end the program\n" << game.log();
    waitWineGone();
    EXPECT_NE(*exitCode, 0);

    std::vector<fs::path> dumps;
    for (const auto& entry : fs::directory_iterator(dir.path() / "logs"))
        if (entry.path().extension() == ".dmp") dumps.push_back(entry.path());
    ASSERT_EQ(dumps.size(), 1u) << "no crash dump in logs/\n" << game.log();
    const std::string dumpName = dumps[0].filename().string();
    EXPECT_EQ(dumpName.rfind("quaderra-crash-", 0), 0u) << dumpName;
    const std::string dump = readFile(dumps[0]);
    EXPECT_GT(dump.size(), 1000u);
    EXPECT_EQ(dump.substr(0, 4), "MDMP") << "a minidump begins with its signature";
    const std::string log = logFile(dir.path());
    EXPECT_NE(log.find("[test] raising crash"), std::string::npos) << log;
    EXPECT_NE(log.find("The game crashed (exception 0xC0000005); a crash dump is in"), std::string::npos)
        << log;
    EXPECT_NE(log.find(dumpName), std::string::npos) << log;
    EXPECT_EQ(readFile(dir.path() / "logs/quaderra.1.log"), firstLog) << "the run before, rotated";
}

// One game per world under Wine's file locks: the second game on a world refuses with the message
// (in its box) and exits with 1; a game killed while it holds the lock does not block the next.
TEST_F(WindowsProgram, ASecondGameOnTheWorldRefusesAndAKilledGamesLockBlocksNobody) {
    ScratchDir dir;
    ASSERT_TRUE(dir.create("quaderra-wine-lock"));
    dir.writeConfig(config(20008 + ::getpid() % 20000));
    GameProcess first(dir.path());
    launchWindows(first, {});
    ASSERT_TRUE(first.findWindow(RUN_TIMEOUT)) << first.failure << "\n" << first.log();
    // Its world is open (and locked) once its relay client is in.
    ASSERT_TRUE(
        waitFor([&] { return first.log().find("New client connected") != std::string::npos; }, RUN_TIMEOUT))
        << first.log();
    ASSERT_TRUE(fs::exists(dir.path() / "saves/default/world.lock"));

    {
        GameProcess second(dir.path());
        launchWindows(second, {"--frames", "3"});
        const std::string refusal =
            "The world saves/default is in use by another game; close that game first";
        ASSERT_TRUE(waitFor(
            [&] { return second.log().find(refusal) != std::string::npos || !second.alive(); }, RUN_TIMEOUT))
            << second.log();
        ASSERT_NE(second.log().find(refusal), std::string::npos) << second.log();
        // The fatal error's box, titled like the game's window: the one that is not the first game's.
        std::string box;
        ASSERT_TRUE(waitFor(
            [&] {
                std::istringstream windows(xdo("search --name '^QUADERRA$'"));
                for (std::string id; std::getline(windows, id);)
                    if (id != first.window && xprobe::viewable(id)) box = id;
                return !box.empty() || !second.alive();
            },
            RUN_TIMEOUT))
            << "no box\n"
            << second.log();
        std::optional<int> exitCode;
        ASSERT_TRUE(waitFor(
            [&] {
                if (!box.empty()) {
                    xdo("windowfocus " + box);
                    xdo("key Return");
                }
                return (exitCode = second.waitExit(1s)).has_value();
            },
            STEP_TIMEOUT))
            << "the refusing game did not end\n"
            << second.log();
        EXPECT_EQ(*exitCode, 1);
    }
    EXPECT_TRUE(first.alive()) << "the first game goes on";

    // Killed while it holds the lock: the file stays, the lock does not.
    first.kill9();
    (void)first.waitExit(STEP_TIMEOUT);
    waitWineGone();
    EXPECT_TRUE(fs::exists(dir.path() / "saves/default/world.lock"));
    GameProcess next(dir.path());
    launchWindows(next, {"--frames", "3"});
    ASSERT_EQ(next.waitExit(RUN_TIMEOUT).value_or(-1), 0) << next.lastRunLog();
    waitWineGone();
    EXPECT_EQ(next.lastRunLog().find("in use by another game"), std::string::npos) << next.lastRunLog();
    EXPECT_NE(next.lastRunLog().find("Game saved."), std::string::npos) << next.lastRunLog();
}

} // namespace
