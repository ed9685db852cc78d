// The running game's frames, judged by pixel rules on its --screenshot output: sky above the horizon,
// lit terrain whose brightness follows the time of day, the crosshair, the hotbar over the terrain, and
// a window resized while running. Each run gets a fresh working directory with the assets linked in.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>
#include <stb/stb_image.h>

#include "support/frame_rules.h"
#include "support/game_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using frames::expectSkyAndTerrain;
using frames::Image;
using frames::isSky;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

template <class T> void put(std::string& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T)); // little-endian hosts only, like the save format itself
}

// Where the saved player stands (feet on the start area's grass at y 61) and looks.
struct Pose {
    float x = 8.5f, z = 8.5f;
    float yaw = -90.0f, pitch = -15.0f;
};

// A working directory for one run: assets linked in, its own server port, a player standing on the
// start area's grass at `pose` (by default looking 15 degrees down along -z), and grass in hotbar slot 4.
struct Sandbox {
    fs::path dir;
    explicit Sandbox(const std::string& extraConf, Pose pose = {}) {
        static int serial = 0;
        dir = fs::temp_directory_path() /
              ("quaderra-frame-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        fs::remove_all(dir);
        fs::create_directories(dir / "saves/default");
        fs::create_directory_symlink(QUADERRA_SOURCE_DIR "/assets", dir / "assets");
        std::ofstream(dir / "quaderra.conf") << "server.port = " << e2e::freeTcpPort() << "\n"
                                             << "world.generator = flat\n"
                                             << extraConf;
        const float pitch = pose.pitch, yaw = pose.yaw;
        const float radPitch = pitch * 3.14159265f / 180.0f, radYaw = yaw * 3.14159265f / 180.0f;
        std::string player;
        for (float v : {pose.x, 62.62f, pose.z}) put(player, v);
        for (float v : {std::cos(radYaw) * std::cos(radPitch), std::sin(radPitch),
                        std::sin(radYaw) * std::cos(radPitch)})
            put(player, v);
        put(player, yaw);
        put(player, pitch);
        put(player, int32_t(36));
        for (int slot = 0; slot < 36; ++slot) {
            put(player, uint16_t(slot == 4 ? 2 : 0)); // grass
            put(player, uint8_t(slot == 4 ? 12 : 0));
        }
        std::ofstream(dir / "saves/default/player.dat", std::ios::binary) << player;
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Starts the game with `args` on an X server of its own (key presses and window focus never reach
    // another test's window), runs `steps` on it (a failure text, empty when they went through), then
    // quits it with Escape held until it ends (a --screenshot picture is the frame drawn as the window
    // closes). The game's exit code, or -1 when it did not get there (see failure).
    int runGame(const std::vector<std::string>& args,
                const std::function<std::string(e2e::GameProcess&)>& steps) {
        e2e::PrivateXServer x;
        if (!x.start(1280, 720)) return fail("no X server");
        e2e::GameProcess game(dir);
        game.launch(args);
        if (!game.findWindow(60s)) return fail("no window: " + game.failure);
        if (!game.takeFocus(10s)) return fail("no focus: " + game.failure);
        game.origin = game.geometry();
        if (std::string why = steps(game); !why.empty()) return fail(why);
        if (!e2e::holdKeyUntil(
                "Escape", [&] { return !game.alive(); }, 60s))
            return fail("Escape did not quit");
        std::optional<int> code = game.waitExit(10s);
        return code ? *code : fail("no exit code");
    }
    // A run that waits until the game's log holds `logged` (when given) and a grab of its window shows
    // the world drawn (`drawn`), and ends with the --screenshot picture.
    int runUntilDrawn(const std::function<bool(const e2e::Shot&)>& drawn, const std::string& logged = "") {
        return runGame({"--screenshot", "shot.png"}, [&](e2e::GameProcess& game) -> std::string {
            if (!logged.empty() && !waitLogged(game, logged)) return "never logged: " + logged;
            const e2e::Rect screen{0, 0, 1280, 720};
            if (!e2e::waitFor([&] { return drawn(game.grabWindow(screen)); }, 120s, 100ms))
                return "the world was never drawn";
            return "";
        });
    }
    static bool waitLogged(const e2e::GameProcess& game, const std::string& text) {
        return e2e::waitFor([&] { return game.lastRunLog().find(text) != std::string::npos; }, 120s);
    }
    int fail(const std::string& why) {
        failure = why;
        return -1;
    }
    std::string failure;

    std::string log() const {
        return failure + "\n" + readFile(dir / e2e::GAME_LOG) + readFile(dir / "out.txt") +
               readFile(dir / "err.txt");
    }
    Image screenshot() const { return frames::loadPng((dir / "shot.png").string()); }
};

// The world is drawn once the lower half of the window is terrain from edge to edge: none of its
// sampled pixels has the clear colour that the sky row at the top shows.
bool worldDrawn(const e2e::Shot& shot) {
    if (!shot.valid()) return false;
    const int width = shot.rect.x1 - shot.rect.x0, height = shot.rect.y1 - shot.rect.y0;
    auto at = [&](int x, int y) { return shot.pixels[size_t(y) * size_t(width) + size_t(x)]; };
    const uint32_t sky = at(0, height / 12);
    auto near = [](uint32_t a, uint32_t b) {
        for (int shift : {16, 8, 0})
            if (std::abs(e2e::channel(a, shift) - e2e::channel(b, shift)) > 2) return false;
        return true;
    };
    for (int y = height / 2 + 20; y < height - 90; y += 3)
        for (int x = 0; x < width; x += 5)
            if (near(at(x, y), sky)) return false;
    return true;
}

// Hotbar rules at a framebuffer size: bar centred 20 px above the bottom, 0.5-alpha black over the
// terrain, the selected slot 0 lighter, slot 4 showing its tile.
void expectHotbar(const Image& img) {
    SCOPED_TRACE("hotbar at " + std::to_string(img.width) + " x " + std::to_string(img.height));
    const float slotW = 455.0f / 9.0f;
    const float x0 = (float(img.width) - 455.0f) * 0.5f;
    const int top = img.height - 75, bottom = img.height - 20;
    auto slotX = [&](int slot, float at) { return int(x0 + slotW * (float(slot) + at)); };
    // Slot 1, unselected and empty: half the brightness of the terrain right above the bar.
    double above = img.brightness(slotX(1, 0.2f), top - 30, slotX(1, 0.8f), top - 4);
    double slot1 = img.brightness(slotX(1, 0.2f), top + 4, slotX(1, 0.8f), bottom - 4);
    ASSERT_GT(above, 20.0);
    EXPECT_NEAR(slot1 / above, 0.5, 0.12) << "bar darkens by half: " << slot1 << " vs " << above;
    // Just outside both ends of the bar nothing is darkened.
    for (int x : {int(x0) - 6, int(x0 + 455.0f) + 6}) {
        SCOPED_TRACE(x);
        double outside = img.brightness(x - 3, top + 4, x + 3, bottom - 4);
        double outsideAbove = img.brightness(x - 3, top - 30, x + 3, top - 4);
        EXPECT_NEAR(outside / outsideAbove, 1.0, 0.2);
    }
    // Selected slot 0: the white 0.3 highlight over the bar.
    double slot0 = img.brightness(slotX(0, 0.2f), top + 4, slotX(0, 0.8f), bottom - 4);
    EXPECT_GT(slot0, slot1 + 50.0) << "selected slot lighter";
    // Slot 4 holds grass: its tile's green shows undarkened in the slot's middle.
    auto tile = img.mean(slotX(4, 0.4f), top + 22, slotX(4, 0.6f), top + 32);
    auto empty = img.mean(slotX(3, 0.4f), top + 22, slotX(3, 0.6f), top + 32);
    EXPECT_GT(tile[1], empty[1] + 30.0) << "grass tile in slot 4";
    EXPECT_GT(tile[1], tile[0] + 20.0) << "the tile is green";
}

TEST(GameFrames, MiddayShowsSkyLitTerrainCrosshairAndHotbar) {
    Sandbox box("debug.time_of_day = 0.5\n");
    ASSERT_EQ(box.runUntilDrawn(worldDrawn), 0) << box.log();
    Image img = box.screenshot();
    ASSERT_EQ(img.width, 1280) << box.log();
    ASSERT_EQ(img.height, 720);
    expectSkyAndTerrain(img);
    // Lit grass: green dominates and is bright.
    auto ground = img.mean(0, 400, 1280, 620);
    EXPECT_GT(ground[1], 100.0);
    EXPECT_GT(ground[1], ground[0] + 25.0);
    EXPECT_GT(ground[1], ground[2] + 25.0);
    // The white cross at the centre (the lines may fall on either row or column next to it).
    bool crossHorizontal = false, crossVertical = false;
    for (int d = -1; d <= 1; ++d) {
        auto h = img.at(640 - 8, 360 + d), v = img.at(640 + d, 360 - 5);
        crossHorizontal |= h[0] > 245 && h[1] > 245 && h[2] > 245;
        crossVertical |= v[0] > 245 && v[1] > 245 && v[2] > 245;
    }
    EXPECT_TRUE(crossHorizontal);
    EXPECT_TRUE(crossVertical);
    expectHotbar(img);
}

TEST(GameFrames, TerrainBrightnessFollowsTheTimeOfDay) {
    Sandbox noon("debug.time_of_day = 0.5\n");
    // Midnight, pinned like noon: an unpinned start drifts by 0.01 per second of a slow start-up.
    Sandbox night("debug.time_of_day = 0\n");
    ASSERT_EQ(noon.runUntilDrawn(worldDrawn), 0) << noon.log();
    ASSERT_EQ(night.runUntilDrawn(worldDrawn), 0) << night.log();
    Image day = noon.screenshot(), dark = night.screenshot();
    ASSERT_EQ(day.width, 1280);
    ASSERT_EQ(dark.width, 1280);
    double dayGround = day.brightness(0, 400, 1280, 620);
    double nightGround = dark.brightness(0, 400, 1280, 620);
    EXPECT_GT(dayGround, nightGround * 4.0) << dayGround << " vs " << nightGround;
    EXPECT_GT(nightGround, 0.0);
    // The sky follows the day: the midday blue at noon, a dark blue at most a third as bright at
    // midnight, the same over the whole width.
    EXPECT_TRUE(isSky(day.at(640, 60)));
    double noonSum = 3.0 * day.brightness(0, 40, 1280, 80); // r + g + b of the noon sky
    for (int x : {0, 640, 1279}) {
        SCOPED_TRACE(x);
        auto c = dark.at(x, 60);
        EXPECT_LE(double(c[0] + c[1] + c[2]), noonSum / 3.0) << c[0] << " " << c[1] << " " << c[2];
        EXPECT_GT(c[2], c[0]) << "night blue";
        EXPECT_GT(c[2], c[1]) << "night blue";
    }
}

// The mob's pink: red well above green and blue (grass is green, the sky blue, dirt brown and dark).
bool isMobPink(const std::array<int, 3>& c) {
    return c[0] > 120 && c[0] > c[1] + 45 && c[0] > c[2] + 45 && c[1] > 50;
}

TEST(GameFrames, TheMobIsDrawnWhereItStands) {
    // The start-up mob, kept from wandering, lands on the grass at (4, 61, 4); the player stands
    // 5.5 blocks south of it looking north and a little down.
    Pose pose;
    pose.x = 4.5f;
    pose.z = 9.5f;
    Sandbox box("debug.time_of_day = 0.5\ndebug.mobs_still = true\n", pose);
    // The start-up mob falls from the air: the picture is taken once the game says it stands.
    ASSERT_EQ(box.runUntilDrawn(worldDrawn, "[mobs] every mob stands on the ground"), 0) << box.log();
    Image img = box.screenshot();
    ASSERT_EQ(img.width, 1280) << box.log();
    // Where the game says the mob is when the last frame was drawn.
    const std::string log = box.log();
    const std::string tag = "nearest at ";
    size_t at = log.rfind(tag);
    ASSERT_NE(at, std::string::npos) << log;
    glm::vec3 mob(0.0f);
    std::istringstream(log.substr(at + tag.size())) >> mob.x >> mob.y >> mob.z;
    EXPECT_EQ(mob.y, 61.0f) << "standing on the grass";

    // Its body's middle through the same camera the frame used.
    const float radPitch = glm::radians(pose.pitch), radYaw = glm::radians(pose.yaw);
    const glm::vec3 eye(pose.x, 62.62f, pose.z);
    const glm::vec3 front(std::cos(radYaw) * std::cos(radPitch), std::sin(radPitch),
                          std::sin(radYaw) * std::cos(radPitch));
    const glm::mat4 camera = glm::perspective(glm::radians(45.0f), 1280.0f / 720.0f, 0.1f, 1000.0f) *
                             glm::lookAt(eye, eye + front, glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::vec4 clip = camera * glm::vec4(mob + glm::vec3(0.0f, 0.5f, 0.0f), 1.0f);
    const int px = int((clip.x / clip.w + 1.0f) * 0.5f * 1280.0f);
    const int py = int((1.0f - clip.y / clip.w) * 0.5f * 720.0f);
    ASSERT_GT(px, 100);
    ASSERT_LT(px, 1180);
    ASSERT_GT(py, 100);
    ASSERT_LT(py, 620);

    // Pink pixels around the projected point, none far from it.
    int near = 0, far = 0;
    for (int y = 0; y < img.height - 90; ++y)
        for (int x = 0; x < img.width; ++x) {
            if (!isMobPink(img.at(x, y))) continue;
            if (std::abs(x - px) <= 150 && std::abs(y - py) <= 150)
                ++near;
            else
                ++far;
        }
    EXPECT_GT(near, 400) << "the mob's model around " << px << ", " << py;
    EXPECT_EQ(far, 0);
}

TEST(GameFrames, ResizedWindowIsFilledAndKeepsTheHotbarCentred) {
    Sandbox box("debug.time_of_day = 0.5\n");
    // Resize as soon as the game's window exists, and quit once the game reports that it draws at the
    // new size: the picture is never one drawn for the old size.
    ASSERT_EQ(box.runGame({"--screenshot", "shot.png"},
                          [](e2e::GameProcess& game) -> std::string {
                              e2e::xdo("windowsize " + game.window + " 800 600");
                              // ... and once the loading screen has given way to the world.
                              if (!Sandbox::waitLogged(game, "[loading] near chunks ready"))
                                  return "still loading";
                              return Sandbox::waitLogged(game, "Framebuffer 800 x 600")
                                         ? ""
                                         : "never drawn at 800 x 600";
                          }),
              0)
        << box.log();
    ASSERT_NE(box.log().find("Framebuffer 800 x 600"), std::string::npos) << box.log();
    Image img = box.screenshot();
    ASSERT_EQ(img.width, 800) << box.log();
    ASSERT_EQ(img.height, 600);
    expectSkyAndTerrain(img);
    expectHotbar(img);
}

TEST(GameFrames, F2WritesOneTimeStampedScreenshotPerPress) {
    Sandbox box("");
    // Hold F2 (real key events through XTEST) until a picture appears, then let go and quit.
    ASSERT_EQ(box.runGame({},
                          [](e2e::GameProcess& game) -> std::string {
                              auto written = [&] {
                                  return game.lastRunLog().find("Screenshot written to") != std::string::npos;
                              };
                              return e2e::holdKeyUntil("F2", written, 120s) ? "" : "F2 wrote no screenshot";
                          }),
              0)
        << box.log();
    std::vector<fs::path> shots;
    if (fs::exists(box.dir / "screenshots"))
        for (const auto& entry : fs::directory_iterator(box.dir / "screenshots"))
            shots.push_back(entry.path());
    ASSERT_EQ(shots.size(), 1u) << box.log();
    std::string name = shots[0].filename().string();
    // quaderra-YYYY-MM-DD_HH-MM-SS-mmm.png
    EXPECT_EQ(name.size(), std::string("quaderra-2024-01-02_03-04-05-678.png").size()) << name;
    EXPECT_EQ(name.rfind("quaderra-20", 0), 0u) << name;
    EXPECT_NE(box.log().find("Screenshot written to screenshots/" + name), std::string::npos) << box.log();
    int w = 0, h = 0, n = 0;
    ASSERT_TRUE(stbi_info(shots[0].string().c_str(), &w, &h, &n));
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
}

} // namespace
