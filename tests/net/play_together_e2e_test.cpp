// Two real games on one machine, each on an X server of its own: a host and a joiner on loopback. The
// host's autosave (every second) and its files at exit show what the host applied; the joiner's screen
// shows what the host announced. Starts game processes in scratch directories; reads their files and
// screens.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "net/net_test_support.h"
#include "support/game_session.h"

namespace {

using namespace e2e;

// xdotool and screen grabs talk to whatever DISPLAY says: point it at one game's X server.
void on(const PrivateXServer& x) {
    ::setenv("DISPLAY", x.display.c_str(), 1);
}

// The x of the grass column under both players' crosshair: 0 or -1 (see crosshairGrassZ), the one
// whose cell at level `y` the host's save holds as air; 99 while neither is.
int dugColumn(const GameProcess& host, int y, int z) {
    for (int x : {0, -1})
        if (host.cellId(x, y, z) == 0) return x;
    return 99;
}

// Mean of one colour channel over a patch of the joiner's window in the screen quarter that shows cell
// column `x` (0: right of the crosshair, -1: left of it; the column at z -1 lies ahead, up the screen).
// The eye stands above the corner of four columns, so the crosshair sits on their shared corner.
double patchChannel(const GameProcess& game, int x, int shift) {
    const int x0 = x == 0 ? 652 : 598;
    const Shot shot = game.grabWindow({x0, 322, x0 + 30, 352});
    if (!shot.valid()) return -1;
    double sum = 0;
    for (uint32_t p : shot.pixels) sum += channel(p, shift);
    return sum / double(shot.pixels.size());
}
// Turns the view of a game that saves nothing down to its limit: pointer steps of 250 pixels, each once
// the game has taken the last one (it puts the captured pointer back to the window's centre when it
// has read a motion), so the screen edge never clips a step.
bool turnPitchWithoutSaves(const GameProcess& game, int pixels) {
    const Geometry g = game.geometry();
    const int centreY = g.y + g.height / 2;
    auto pointerY = [] {
        const std::string where = xdo("getmouselocation");
        const size_t at = where.find("y:");
        return at == std::string::npos ? -1 : std::atoi(where.c_str() + at + 2);
    };
    auto taken = [&] { return waitFor([&] { return std::abs(pointerY() - centreY) <= 1; }, 20s); };
    while (pixels != 0) {
        const int step = std::clamp(pixels, -200, 200);
        if (!taken()) return false;
        xdo("mousemove_relative -- 0 " + std::to_string(step));
        pixels -= step;
    }
    return taken();
}
// 2000 pixels at 0.1 degrees each: far past the -89 degree limit.
bool lookDownWithoutSaves(const GameProcess& game) {
    return turnPitchWithoutSaves(game, 2000);
}

bool greener(const GameProcess& game, int x) {
    return patchChannel(game, x, 8) > patchChannel(game, x, 16) + 10;
}
bool redder(const GameProcess& game, int x) {
    return patchChannel(game, x, 16) > patchChannel(game, x, 8);
}

TEST(PlayTogether, JoinerAndHostEditOneWorld) {
    if (!fs::exists(GAME_BINARY)) GTEST_SKIP() << "game binary not built";
    PrivateXServer hostScreen, joinScreen;
    ASSERT_TRUE(hostScreen.start(1280, 720)) << "Xvfb did not start";
    ASSERT_TRUE(joinScreen.start(1280, 720)) << "Xvfb did not start";
    ScratchDir hostDir, joinDir;
    ASSERT_TRUE(hostDir.create("quaderra-host") && joinDir.create("quaderra-join"));
    joinDir.writeConfig("net.name = Gast\ndebug.time_of_day = 0.5\n");

    on(hostScreen);
    GameProcess host(hostDir.path());
    // A port found free can be taken by another program before the host binds it (tests run in
    // parallel): the host's log says which, and a taken port is picked again.
    std::string port;
    for (int attempt = 1;; ++attempt) {
        port = std::to_string(nettest::unusedPort());
        hostDir.writeConfig("server.port = " + port +
                            "\nsave.interval_seconds = 1\ndebug.time_of_day = 0.5\n");
        host.launch();
        auto said = [&](const std::string& text) {
            return host.lastRunLog().find(text) != std::string::npos;
        };
        ASSERT_TRUE(waitFor(
            [&] { return said("Server started on port") || said("Server could not be started"); }, 120s))
            << host.log();
        if (said("Server started on port " + port)) break;
        host.kill9();
        (void)host.waitExit(30s);
        ASSERT_LT(attempt, 3) << "no free port for the host\n" << host.log();
    }
    ASSERT_TRUE(host.findWindow(120s) && host.takeFocus(60s)) << host.failure << host.log();
    ASSERT_TRUE(host.waitLanded(120s)) << host.log();
    ASSERT_TRUE(host.lookStraightDown(90s)) << host.log();
    const SavedPlayer looking = *host.player();
    const int z = crosshairGrassZ(looking);

    // The joiner starts where the host stands, looks down the same way and sees the same grass.
    on(joinScreen);
    GameProcess joiner(joinDir.path());
    joiner.launch({"--join", "127.0.0.1:" + port});
    ASSERT_TRUE(joiner.findWindow(120s) && joiner.takeFocus(60s)) << joiner.failure << joiner.log();
    ASSERT_TRUE(waitFor([&] { return host.log().find("Player \"Gast\" joined") != std::string::npos; }, 60s))
        << host.log() << joiner.log();
    joiner.origin = joiner.geometry();
    ASSERT_TRUE(lookDownWithoutSaves(joiner))
        << xdo("getmouselocation") << " " << describe(joiner.geometry());
    // Grass seen from above: more green than red, in both quarters ahead.
    ASSERT_TRUE(waitFor([&] { return greener(joiner, 0) && greener(joiner, -1); }, 60s))
        << "joiner's view: red " << patchChannel(joiner, 0, 16) << " green " << patchChannel(joiner, 0, 8);

    // The joiner digs: the host applies it and saves it.
    ASSERT_TRUE(holdButtonUntil(
        1, [&] { return dugColumn(host, 60, z) != 99; }, 60s))
        << host.log() << joiner.log();
    const int x = dugColumn(host, 60, z);
    ASSERT_TRUE(host.waitSaves(2));
    int floor = 60;
    while (floor > 54 && host.cellId(x, floor - 1, z) == 0) --floor; // the lowest dug cell
    ASSERT_EQ(host.cellId(x, floor - 1, z), 3) << "dirt below the hole";

    // The joiner places the grass it dug first back into the top of the hole: straight down the floor is
    // out of reach, so it aims at the hole's far wall (the grass cell beyond it in -z), whose face the
    // new block goes against. The eye is b blocks past that wall; a ray at pitch -p crosses the wall's
    // plane at y = eye - b tan p: aim at 60.5, the middle of the cell.
    const float b = looking.pos[2] - float(z);
    ASSERT_GT(b, 0.0f);
    const double wantPitch =
        -std::min(88.9, std::atan((looking.pos[1] - 60.5) / b) * 180.0 / 3.14159265358979);
    ASSERT_TRUE(turnPitchWithoutSaves(joiner, -int(std::lround((wantPitch + 89.0) / 0.1))));
    ASSERT_TRUE(holdButtonUntil(
        3, [&] { return host.cellId(x, 60, z) == 2; }, 60s))
        << host.log() << joiner.log();
    ASSERT_TRUE(host.waitSaves(2));
    EXPECT_EQ(host.cellId(x, 60, z), 2) << "the joiner's placement";
    for (int y = floor; y < 60; ++y) EXPECT_EQ(host.cellId(x, y, z), 0) << "the joiner's dig, y " << y;
    ASSERT_TRUE(lookDownWithoutSaves(joiner));
    ASSERT_TRUE(waitFor([&] { return greener(joiner, x); }, 30s)) << "the joiner sees the grass it placed";

    // The host digs that grass: the joiner's view turns to the dirt at the bottom of the hole.
    on(hostScreen);
    ASSERT_TRUE(holdButtonUntil(
        1, [&] { return host.cellId(x, 60, z) == 0; }, 60s))
        << host.log();
    on(joinScreen);
    EXPECT_TRUE(waitFor([&] { return redder(joiner, x); }, 30s))
        << "joiner's view: red " << patchChannel(joiner, x, 16) << " green " << patchChannel(joiner, x, 8);

    // The host quits: its world is saved, the joiner says so in a box and ends cleanly.
    on(hostScreen);
    xdo("keydown Escape");
    const int hostExit = host.waitExit(60s).value_or(-1);
    xdo("keyup Escape");
    ASSERT_EQ(hostExit, 0) << host.log();
    EXPECT_EQ(host.cellId(x, 60, z), 0) << "the host's dig, saved at its exit";
    on(joinScreen);
    ASSERT_TRUE(waitFor([&] { return joiner.log().find("Verbindung getrennt") != std::string::npos; }, 60s))
        << joiner.log();
    xdo("key Return");
    EXPECT_EQ(joiner.waitExit(60s).value_or(-1), 0) << joiner.log();
    EXPECT_FALSE(fs::exists(joinDir.path() / "saves")) << "a joiner saves nothing of its own";

    // A joiner that is killed leaves the host running and saving.
    on(hostScreen);
    host.launch();
    ASSERT_TRUE(host.findWindow(120s)) << host.failure << host.lastRunLog();
    ASSERT_TRUE(waitFor([&] { return host.lastRunLog().find("Server started") != std::string::npos; }, 60s))
        << host.lastRunLog();
    on(joinScreen);
    joiner.launch({"--join", "127.0.0.1:" + port});
    ASSERT_TRUE(
        waitFor([&] { return host.lastRunLog().find("Player \"Gast\" joined") != std::string::npos; }, 60s))
        << host.lastRunLog() << joiner.lastRunLog();
    joiner.kill9();
    ASSERT_TRUE(waitFor(
        [&] {
            return host.lastRunLog().find("Player") != std::string::npos &&
                   host.lastRunLog().find("timed out") != std::string::npos;
        },
        60s))
        << host.lastRunLog();
    EXPECT_TRUE(host.alive());
    EXPECT_TRUE(host.waitSaves(2)) << host.lastRunLog();
}

} // namespace
