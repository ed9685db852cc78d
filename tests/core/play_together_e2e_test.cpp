// Two real games on one machine, each on an X server of its own: a host and a joiner on loopback. The
// host's autosave (every second) and its files at exit show what the host applied; the joiner's screen
// shows what the host announced; each screen shows the other player's figure. Starts game processes in
// scratch directories; reads their files and screens.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "core/net/net_test_support.h"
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
// Turns a game's view by `pixels` of pointer motion down (up when negative) in steps of 200 pixels,
// each once the game has taken the last one (it puts the captured pointer back to the window's centre
// when it has read a motion), so the screen edge never clips a step. Needs no saves: works on a joiner.
bool turnPitch(const GameProcess& game, int pixels) {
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
// 2000 pixels at 0.1 degrees each: far past the pitch limit of 89 degrees, down or up.
bool lookDown(const GameProcess& game) {
    return turnPitch(game, 2000);
}
bool lookUp(const GameProcess& game) {
    return turnPitch(game, -2000);
}

bool greener(const GameProcess& game, int x) {
    return patchChannel(game, x, 8) > patchChannel(game, x, 16) + 10;
}
bool redder(const GameProcess& game, int x) {
    return patchChannel(game, x, 16) > patchChannel(game, x, 8);
}

// --- Figures on the screen ---

// The colours the figure renderer gives a figure's body and head, before a face's shade (0.55 to 1).
constexpr double BODY_RGB[3] = {0.2 * 255, 0.35 * 255, 0.8 * 255};
constexpr double HEAD_RGB[3] = {0.95 * 255, 0.8 * 255, 0.65 * 255};

// Whether a pixel is `rgb` at some brightness: its channels in the colour's proportions, within rounding.
// A name's translucent backing over the figure only darkens it, so that counts too.
bool inProportion(uint32_t pixel, const double (&rgb)[3]) {
    const int c[3] = {channel(pixel, 16), channel(pixel, 8), channel(pixel, 0)};
    const int top = int(std::max_element(rgb, rgb + 3) - rgb);
    if (c[top] < 24) return false; // too dark to tell hues apart
    const double scale = c[top] / rgb[top];
    for (int i = 0; i < 3; ++i)
        if (std::abs(c[i] - scale * rgb[i]) > 3.0 + 0.03 * c[top]) return false;
    return true;
}
bool nearWhite(uint32_t pixel) {
    return channel(pixel, 16) >= 230 && channel(pixel, 8) >= 230 && channel(pixel, 0) >= 230;
}

// What a region of a window shows of a figure, counted where the same region without one (`without`,
// if given) shows something else.
struct FigureSeen {
    int body = 0, head = 0; // pixels in the body's and in the head's colours
    int name = 0;           // near-white pixels: the letters of the name over it
    int changed = 0;        // pixels that differ at all
    double x = -1, y = -1;  // centroid of the body and head pixels in window coordinates
    bool near(double atX, double atY, double within) const {
        return body + head > 0 && std::hypot(x - atX, y - atY) <= within;
    }
};
std::ostream& operator<<(std::ostream& out, const FigureSeen& seen) {
    return out << "body " << seen.body << ", head " << seen.head << ", name " << seen.name << ", changed "
               << seen.changed << ", centroid (" << seen.x << ", " << seen.y << ")";
}

FigureSeen figureIn(const Shot& shot, const Shot* without = nullptr) {
    FigureSeen seen;
    if (!shot.valid() || (without && without->pixels.size() != shot.pixels.size())) return seen;
    const int width = shot.rect.x1 - shot.rect.x0;
    double sumX = 0, sumY = 0;
    for (size_t i = 0; i < shot.pixels.size(); ++i) {
        const uint32_t p = shot.pixels[i];
        if (without && p == without->pixels[i]) continue;
        ++seen.changed;
        auto fresh = [&](auto&& is) { return is(p) && !(without && is(without->pixels[i])); };
        const bool body = fresh([](uint32_t q) { return inProportion(q, BODY_RGB); });
        const bool head = fresh([](uint32_t q) { return inProportion(q, HEAD_RGB); });
        if (fresh(nearWhite)) ++seen.name;
        if (!body && !head) continue;
        (body ? seen.body : seen.head) += 1;
        sumX += double(shot.rect.x0 + int(i) % width);
        sumY += double(shot.rect.y0 + int(i) / width);
    }
    if (seen.body + seen.head > 0) {
        seen.x = sumX / double(seen.body + seen.head);
        seen.y = sumY / double(seen.body + seen.head);
    }
    return seen;
}

// Where a point straight above the eye (`up`) or straight below it shows in a window whose view has
// `pitchDegrees` and a vertical field of view of `fovDegrees`. The yaw drops out: the vertical lies in
// the plane of the view direction and the screen's up, at the centre's column.
struct Spot {
    double x, y;
};
Spot straightAlongVertical(bool up, double pitchDegrees, const Geometry& window, double fovDegrees) {
    const double pitch = pitchDegrees * std::numbers::pi / 180.0, sign = up ? 1.0 : -1.0;
    const double ahead = sign * std::sin(pitch), screenUp = sign * std::cos(pitch);
    const double focal = 0.5 * double(window.height) / std::tan(fovDegrees * std::numbers::pi / 360.0);
    return {0.5 * double(window.width), 0.5 * double(window.height) - focal * screenUp / ahead};
}
Rect around(const Spot& spot, int half) {
    const int x = int(std::lround(spot.x)), y = int(std::lround(spot.y));
    return {x - half, y - half, x + half, y + half};
}

// Two X servers, two scratch directories and the two games; the games go first when the test ends, then
// their directories and screens.
class PlayTogether : public testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(GAME_BINARY)) GTEST_SKIP() << "game binary not built";
        ASSERT_TRUE(hostScreen.start(1280, 720)) << "Xvfb did not start";
        ASSERT_TRUE(joinScreen.start(1280, 720)) << "Xvfb did not start";
        ASSERT_TRUE(hostDir.create("quaderra-host") && joinDir.create("quaderra-join"));
    }

    // Starts the host on a port of its own with `config` added to its settings, its window focused, and
    // waits until its player stands on the grass.
    void startHost(const std::string& config = "") {
        on(hostScreen);
        hostGame = std::make_unique<GameProcess>(hostDir.path());
        GameProcess& host = *hostGame;
        // A port found free can be taken by another program before the host binds it (tests run in
        // parallel): the host's log says which, and a taken port is picked again.
        for (int attempt = 1;; ++attempt) {
            port = std::to_string(nettest::unusedPort());
            hostDir.writeConfig("server.port = " + port +
                                "\nsave.interval_seconds = 1\ndebug.time_of_day = 0.5\n" + config);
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
        host.origin = host.geometry();
        ASSERT_TRUE(host.waitLanded(120s)) << host.log();
    }

    // Starts the joiner as "Gast" with `config` added to its settings, and waits until the host has
    // taken it in.
    void startJoiner(const std::string& config = "") {
        // "Gast" comes back to where the host stands: a new name would start beside it (never inside
        // another player), and these cases look at one spot from both sides.
        if (const std::optional<SavedPlayer> hostAt = hostGame->player()) {
            ScratchDir record;
            ASSERT_TRUE(record.create("quaderra-record"));
            ASSERT_TRUE(writePlayer(record.path(), *hostAt));
            std::error_code ec;
            fs::create_directories(hostDir.path() / "saves/default/players", ec);
            fs::copy_file(record.path() / "saves/default/player.dat",
                          hostDir.path() / "saves/default/players/gast.dat",
                          fs::copy_options::overwrite_existing, ec);
            ASSERT_FALSE(ec) << ec.message();
        }
        joinDir.writeConfig("net.name = Gast\ndebug.time_of_day = 0.5\n" + config);
        on(joinScreen);
        joinGame = std::make_unique<GameProcess>(joinDir.path());
        GameProcess& joiner = *joinGame;
        joiner.launch({"--join", "127.0.0.1:" + port});
        ASSERT_TRUE(joiner.findWindow(120s) && joiner.takeFocus(60s)) << joiner.failure << joiner.log();
        ASSERT_TRUE(
            waitFor([&] { return hostGame->log().find("Player \"Gast\" joined") != std::string::npos; }, 60s))
            << hostGame->log() << joiner.log();
        joiner.origin = joiner.geometry();
    }

    PrivateXServer hostScreen, joinScreen;
    ScratchDir hostDir, joinDir;
    std::string port;
    std::unique_ptr<GameProcess> hostGame, joinGame;
};

TEST_F(PlayTogether, JoinerAndHostEditOneWorld) {
    ASSERT_NO_FATAL_FAILURE(startHost());
    GameProcess& host = *hostGame;
    ASSERT_TRUE(host.lookStraightDown(90s)) << host.log();
    const SavedPlayer looking = *host.player();
    const int z = crosshairGrassZ(looking);

    // The joiner starts where the host stands, looks down the same way and sees the same grass.
    ASSERT_NO_FATAL_FAILURE(startJoiner());
    GameProcess& joiner = *joinGame;
    ASSERT_TRUE(lookDown(joiner)) << xdo("getmouselocation") << " " << describe(joiner.geometry());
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
    ASSERT_TRUE(turnPitch(joiner, -int(std::lround((wantPitch + 89.0) / 0.1))));
    ASSERT_TRUE(holdButtonUntil(
        3, [&] { return host.cellId(x, 60, z) == 2; }, 60s))
        << host.log() << joiner.log();
    ASSERT_TRUE(host.waitSaves(2));
    EXPECT_EQ(host.cellId(x, 60, z), 2) << "the joiner's placement";
    for (int y = floor; y < 60; ++y) EXPECT_EQ(host.cellId(x, y, z), 0) << "the joiner's dig, y " << y;
    ASSERT_TRUE(lookDown(joiner));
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
    // The relay tells the host its connection is gone (a joiner cut off without a word times out).
    ASSERT_TRUE(waitFor(
        [&] {
            const std::string log = host.lastRunLog();
            return log.find("Player \"Gast\" left") != std::string::npos ||
                   (log.find("Player") != std::string::npos && log.find("timed out") != std::string::npos);
        },
        60s))
        << host.lastRunLog();
    EXPECT_TRUE(host.alive());
    EXPECT_TRUE(host.waitSaves(2)) << host.lastRunLog();
}

// Both start on one spot (a figure around the camera is not drawn); the joiner flies up until they are
// some blocks apart, looking straight down while the host looks straight up, so each sees the other's
// figure where the other's eye projects whatever the height: in the figure's colours where the same view
// showed sky or grass, with the name over it. When the joiner quits, the host's sky is empty again.
TEST_F(PlayTogether, EachSeesTheOthersFigure) {
    constexpr double FOV_DEGREES = 45.0;
    const std::string view = "render.fov = 45\n";
    ASSERT_NO_FATAL_FAILURE(startHost("net.name = Wirt\ndebug.mobs_still = true\n" + view));
    GameProcess& host = *hostGame;
    ASSERT_TRUE(lookUp(host));
    ASSERT_TRUE(waitFor([&] { return host.player() && host.player()->pitch == 89.0f; }, 30s))
        << "the host's pitch stays at " << (host.player() ? host.player()->pitch : -1.0f);
    const Spot hostSpot = straightAlongVertical(true, 89.0, host.geometry(), FOV_DEGREES);
    const Rect hostRegion = around(hostSpot, 100);

    ASSERT_NO_FATAL_FAILURE(startJoiner(view));
    GameProcess& joiner = *joinGame;
    ASSERT_TRUE(lookDown(joiner)) << xdo("getmouselocation") << " " << describe(joiner.geometry());
    ASSERT_TRUE(waitFor([&] { return greener(joiner, 0) && greener(joiner, -1); }, 60s))
        << "joiner's view: red " << patchChannel(joiner, 0, 16) << " green " << patchChannel(joiner, 0, 8);
    const Spot joinSpot = straightAlongVertical(false, -89.0, joiner.geometry(), FOV_DEGREES);
    const Rect joinRegion = around(joinSpot, 100);

    // The views without a figure: the other stands in the same spot.
    const Shot joinerSawGrass = joiner.grabWindow(joinRegion);
    ASSERT_TRUE(joinerSawGrass.valid());
    EXPECT_EQ(figureIn(joinerSawGrass).body + figureIn(joinerSawGrass).head, 0)
        << "the joiner's view with the host around its camera: " << figureIn(joinerSawGrass);
    on(hostScreen);
    const Shot hostSawSky = host.grabWindow(hostRegion);
    ASSERT_TRUE(hostSawSky.valid());
    EXPECT_EQ(figureIn(hostSawSky).body + figureIn(hostSawSky).head, 0)
        << "the host's view with the joiner around its camera: " << figureIn(hostSawSky);

    // The joiner flies up until the host's figure below it is small: a few blocks apart.
    on(joinScreen);
    joiner.key("f");
    FigureSeen joinerSees;
    ASSERT_TRUE(holdKeyUntil(
        "space",
        [&] {
            joinerSees = figureIn(joiner.grabWindow(joinRegion), &joinerSawGrass);
            const int parts = joinerSees.body + joinerSees.head;
            return parts > 0 && parts <= 3000;
        },
        60s))
        << "flying up (F, then Space held), the joiner sees " << joinerSees;

    // The host's figure from above: the top of its head and its shoulders, its name over it.
    ASSERT_TRUE(waitFor(
        [&] {
            joinerSees = figureIn(joiner.grabWindow(joinRegion), &joinerSawGrass);
            return joinerSees.head >= 100 && joinerSees.body >= 20 && joinerSees.name >= 10 &&
                   joinerSees.near(joinSpot.x, joinSpot.y, 10.0);
        },
        30s))
        << "the joiner sees " << joinerSees << " around (" << joinSpot.x << ", " << joinSpot.y << ")";
    // The joiner's figure from below: the sole of its body, the head's rim beside it, its name.
    on(hostScreen);
    FigureSeen hostSees;
    ASSERT_TRUE(waitFor(
        [&] {
            hostSees = figureIn(host.grabWindow(hostRegion), &hostSawSky);
            return hostSees.body >= 100 && hostSees.head >= 10 && hostSees.name >= 10 &&
                   hostSees.near(hostSpot.x, hostSpot.y, 10.0);
        },
        30s))
        << "the host sees " << hostSees << " around (" << hostSpot.x << ", " << hostSpot.y << ")";

    // The joiner quits: its figure leaves the host's sky.
    on(joinScreen);
    xdo("keydown Escape");
    const int joinerExit = joiner.waitExit(60s).value_or(-1);
    xdo("keyup Escape");
    EXPECT_EQ(joinerExit, 0) << joiner.log();
    ASSERT_TRUE(waitFor([&] { return host.log().find("Player \"Gast\" left") != std::string::npos; }, 60s))
        << host.log();
    on(hostScreen);
    EXPECT_TRUE(waitFor([&] { return figureIn(host.grabWindow(hostRegion), &hostSawSky).changed == 0; }, 30s))
        << "the host sees " << figureIn(host.grabWindow(hostRegion), &hostSawSky);
    EXPECT_TRUE(host.alive());
}

TEST_F(PlayTogether, AHostWithABoxOpenKeepsItsJoinerAndItsWorldGoesOn) {
    startHost();
    startJoiner();
    GameProcess& host = *hostGame;
    GameProcess& joiner = *joinGame;
    on(hostScreen);
    ASSERT_TRUE(host.takeFocus(60s)) << host.failure;
    host.key("ctrl+n"); // "Neue Welt" asks first: its box stays until it is answered
    ASSERT_TRUE(waitFor(
        [&] { return host.lastRunLog().find("[ui] box \"Neue Welt\" open") != std::string::npos; }, 30s))
        << host.log();
    // Under the box the host's steps go on: its autosave keeps rewriting the player file.
    EXPECT_TRUE(host.waitSaves(2)) << "the host stood still under its box";
    auto dropped = [&] {
        return host.log().find("timed out") != std::string::npos ||
               joiner.log().find("Verbindung getrennt") != std::string::npos || !joiner.alive();
    };
    // Fifteen seconds with the box open (longer than any timeout of the session): nobody is dropped.
    EXPECT_FALSE(waitFor(dropped, 15s)) << host.log() << joiner.log();

    // "Nein" (Escape); then the host quits, and its farewell reaches the joiner it kept.
    host.key("Escape");
    ASSERT_TRUE(host.takeFocus(60s)) << host.failure;
    std::optional<int> hostExit;
    ASSERT_TRUE(waitFor(
        [&] {
            host.key("Escape");
            return (hostExit = host.waitExit(1s)).has_value();
        },
        30s))
        << host.log();
    EXPECT_EQ(*hostExit, 0) << host.log();
    EXPECT_TRUE(fs::exists(hostDir.path() / "saves/default"))
        << "the world was moved aside though the question was answered Nein";
    EXPECT_TRUE(waitFor(
        [&] { return joiner.log().find("Verbindung getrennt: the host has left") != std::string::npos; },
        30s))
        << joiner.log();
}

} // namespace
