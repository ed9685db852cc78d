// The game driven by real input events: xdotool holds keys and buttons and moves the mouse in the
// game's window under Xvfb; the autosave (every second) and the files written at exit show the effect.
// One game process per test in a fresh working directory; reads its player and chunk files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string GAME = QUADERRA_BINARY_DIR "/src/core/quaderra";

struct SavedPlayer {
    float pos[3];
    float front[3];
    float yaw;
    float pitch;
    std::array<std::pair<uint16_t, uint8_t>, 36> slots;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls `done` every 50 ms until it holds or `timeout` passes.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

bool xdo(const std::string& args) {
    return std::system(("timeout 10 xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// An X server of this test's own: xdotool's events are global to a display and a game window grabs
// the pointer and takes the focus, so sharing a display with other GL tests running in parallel
// would let them steal each other's input.
class PrivateDisplay {
  public:
    PrivateDisplay() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            int devNull = ::open("/dev/null", O_WRONLY);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
            std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24", "-nolisten",
                     "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // Xvfb writes its display number and a line end once it accepts connections.
        std::string number;
        pollfd ready{fds[0], POLLIN, 0};
        while (::poll(&ready, 1, 30000) > 0) {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (!number.empty()) name = ":" + number;
    }
    ~PrivateDisplay() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    std::string name; // ":N", empty when the server did not start
    pid_t pid = -1;
};

// One game process in a scratch directory with the assets linked in and an autosave every second.
class Game {
  public:
    Game() {
        dir = fs::temp_directory_path() /
              ("quaderra-input-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
        fs::create_directories(dir);
        fs::create_directory_symlink(QUADERRA_SOURCE_DIR "/assets", dir / "assets");
        std::ofstream(dir / "quaderra.conf") << "server.port = " << (20000 + ::getpid() % 20000) << "\n"
                                             << "save.interval_seconds = 1\n";
    }
    ~Game() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (const char* key : {"w", "1", "2", "3", "Escape"}) xdo(std::string("keyup ") + key);
        xdo("mouseup 1");
        xdo("mouseup 3");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Starts the game with one command-line option and its value.
    void start(const char* option = "--screenshot", const char* value = "shot.png") {
        pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(127);
            int out = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = ::open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            // In a sanitizer build the software GL driver's own allocations show up as leaks at exit
            // (from modules without symbols), which would turn the exit code to 1. This test is about
            // input; the game's own code is leak-checked by the unit tests and the game binary test.
            const char* asan = std::getenv("ASAN_OPTIONS");
            std::string asanOptions =
                std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
            ::setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
            ::execl(GAME.c_str(), GAME.c_str(), option, value, static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }

    // Waits for the window and gives it the keyboard focus; the captured cursor follows the focus.
    bool focus() {
        std::string id;
        bool found = waitFor(
            [&] {
                id = run("xdotool search --name '^QUADERRA$' 2>/dev/null | head -n 1");
                while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
                return !id.empty();
            },
            120s);
        if (!found) return false;
        window = id;
        // Without a window manager the focus is simply set; --sync may not see a confirmation.
        xdo("windowfocus --sync " + window);
        return true;
    }

    std::optional<SavedPlayer> player() const {
        std::string bytes = readFile(dir / "saves/default/player.dat");
        if (bytes.size() != 144) return std::nullopt;
        SavedPlayer p{};
        std::memcpy(p.pos, bytes.data(), 12);
        std::memcpy(p.front, bytes.data() + 12, 12);
        std::memcpy(&p.yaw, bytes.data() + 24, 4);
        std::memcpy(&p.pitch, bytes.data() + 28, 4);
        for (size_t i = 0; i < 36; ++i) {
            uint16_t id;
            std::memcpy(&id, bytes.data() + 36 + 3 * i, 2);
            p.slots[i] = {id, uint8_t(bytes[36 + 3 * i + 2])};
        }
        return p;
    }

    // Waits until the autosave has written the player file `count` more times: proof that frames
    // ran in between (the autosave runs once per loop iteration).
    bool waitSaves(int count, std::chrono::milliseconds timeout = 30s) {
        const fs::path file = dir / "saves/default/player.dat";
        std::error_code ec;
        auto last = fs::last_write_time(file, ec);
        int seen = 0;
        return waitFor(
            [&] {
                std::error_code e;
                auto now = fs::last_write_time(file, e);
                if (!e && now != last) {
                    last = now;
                    ++seen;
                }
                return seen >= count;
            },
            timeout);
    }

    // Block id of a cell in the chunk file; -1 when the file is missing.
    int cellId(int x, int y, int z) const {
        int cx = x >> 4, cz = z >> 4;
        std::string bytes = readFile(dir / "saves/default/chunks" /
                                     (std::to_string(cx) + "." + std::to_string(cz) + ".chunk"));
        if (bytes.size() != 393216) return -1;
        size_t index = size_t((x & 15) + 16 * (z & 15) + 256 * y) * 4;
        return int(uint8_t(bytes[index])) | int(uint8_t(bytes[index + 1])) << 8;
    }

    // Holds a key until `done` holds, then lets it go.
    bool holdKeyUntil(const std::string& key, const std::function<bool()>& done,
                      std::chrono::milliseconds timeout) {
        xdo("keydown " + key);
        bool ok = waitFor(done, timeout);
        xdo("keyup " + key);
        return ok;
    }
    bool holdButtonUntil(int button, const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        xdo("mousedown " + std::to_string(button));
        bool ok = waitFor(done, timeout);
        xdo("mouseup " + std::to_string(button));
        return ok;
    }
    // A key held across two autosaves, so the polling game surely saw it down.
    bool tapKey(const std::string& key) {
        xdo("keydown " + key);
        bool ok = waitSaves(2);
        xdo("keyup " + key);
        return ok && waitSaves(1);
    }

    // Escape, then the process must end by itself with exit code 0.
    int quit() {
        xdo("keydown Escape");
        int code = waitExit();
        xdo("keyup Escape");
        return code;
    }
    // The exit code once the process has ended; -1 if it has not within a minute.
    int waitExit() {
        int status = 0;
        if (!waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s)) return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }

    // The column's ids from y 54 to 62 and the first slots, for failure messages.
    std::string describe(int x, int z) const {
        std::ostringstream s;
        s << "column (" << x << ", " << z << ") from y 54:";
        for (int y = 54; y <= 62; ++y) s << " " << cellId(x, y, z);
        if (auto p = player()) {
            s << "\nslots:";
            for (size_t i = 0; i < 4; ++i)
                s << " {" << p->slots[i].first << "," << int(p->slots[i].second) << "}";
            s << "\neye " << p->pos[0] << " " << p->pos[1] << " " << p->pos[2] << " pitch " << p->pitch;
        }
        return s.str() + "\n";
    }

    std::string log() const { return readFile(dir / "out.txt") + readFile(dir / "err.txt"); }

    fs::path dir;
    pid_t pid = -1;
    std::string window;
};

// Mean brightness (0..255) of a screenshot rectangle.
double meanBrightness(const unsigned char* rgb, int width, int x0, int y0, int x1, int y1) {
    double sum = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const unsigned char* p = rgb + (size_t(y) * size_t(width) + size_t(x)) * 3;
            sum += (p[0] + p[1] + p[2]) / 3.0;
            ++n;
        }
    return sum / n;
}

TEST(InputEndToEnd, WalkDigPlaceAndSelectWithRealInputEvents) {
    if (!fs::exists(GAME)) GTEST_SKIP() << "game binary not built";
    PrivateDisplay display;
    ASSERT_FALSE(display.name.empty()) << "Xvfb did not start";
    // The game and every xdotool call inherit this display; Mesa's software GL 4.6 as everywhere.
    ::setenv("DISPLAY", display.name.c_str(), 1);
    ::setenv("MESA_GL_VERSION_OVERRIDE", "4.6", 0);
    ::setenv("MESA_GLSL_VERSION_OVERRIDE", "460", 0);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    Game game;
    game.start();
    ASSERT_TRUE(game.focus()) << "no window\n" << game.log();

    // A fresh save: the player falls from the start and comes to rest on the grass.
    ASSERT_TRUE(waitFor(
        [&] {
            auto p = game.player();
            return p && std::fabs(p->pos[1] - 62.62f) < 1e-4f;
        },
        120s))
        << game.log();
    auto rest = *game.player();
    EXPECT_EQ(rest.pos[0], 0.0f);
    EXPECT_EQ(rest.pos[2], 0.0f);
    EXPECT_FLOAT_EQ(rest.yaw, -90.0f);

    // Hold W: at yaw -90 the player walks along -z, and x stays put.
    ASSERT_TRUE(game.holdKeyUntil(
        "w",
        [&] {
            auto p = game.player();
            return p && p->pos[2] < -1.5f;
        },
        60s))
        << game.log();
    ASSERT_TRUE(game.waitSaves(2));
    auto walked = *game.player();
    EXPECT_NEAR(walked.pos[0], 0.0f, 1e-4f); // cos(-90 degrees) in float is not quite 0
    EXPECT_FLOAT_EQ(walked.pos[1], 62.62f);
    EXPECT_LT(walked.pos[2], -1.5f);
    EXPECT_GT(walked.pos[2], -20.0f);

    // Look down: the pointer moves in steps the screen edge cannot clip, until the pitch is at its limit.
    ASSERT_TRUE(waitFor(
        [&] {
            xdo("mousemove_relative -- 0 250");
            game.waitSaves(1, 10s);
            auto p = game.player();
            return p && p->pitch == -89.0f;
        },
        90s))
        << game.log();
    auto looking = *game.player();
    EXPECT_FLOAT_EQ(looking.yaw, -90.0f);

    // The crosshair's cell on the grass layer: where the view ray crosses the grass top (y = 61).
    // x is 0 and the view has a tiny x component, so the column is 0 or -1; z follows the ray.
    const float t = (61.0f - looking.pos[1]) / looking.front[1];
    const int hitZ = int(std::floor(looking.pos[2] + t * looking.front[2]));
    auto grassColumn = [&]() -> int {
        for (int x : {0, -1})
            if (game.cellId(x, 60, hitZ) == 0) return x;
        return 99;
    };
    ASSERT_EQ(game.cellId(0, 60, hitZ), 2);
    ASSERT_EQ(game.cellId(-1, 60, hitZ), 2);

    // Left button held: the cell under the crosshair goes (and, one per frame, those below it within reach).
    ASSERT_TRUE(game.holdButtonUntil(
        1, [&] { return grassColumn() != 99; }, 30s))
        << game.log();
    const int hitX = grassColumn();
    ASSERT_TRUE(game.waitSaves(2));
    auto dug = *game.player();
    int dugDirt = 0;
    EXPECT_EQ(dug.slots[0].first, 2); // the grass went into the first empty slot
    EXPECT_EQ(dug.slots[0].second, 1);
    if (dug.slots[1].first == 3) dugDirt = dug.slots[1].second;
    EXPECT_LE(dugDirt, 3); // the reach is 5 blocks
    for (int y = 60 - dugDirt; y <= 60; ++y) EXPECT_EQ(game.cellId(hitX, y, hitZ), 0) << "y " << y;
    EXPECT_EQ(game.cellId(hitX, 59 - dugDirt, hitZ), 3);
    EXPECT_FLOAT_EQ(dug.pos[1], 62.62f); // the box spans two columns: the player does not fall in

    // Right button: place the grass back. Straight down the hole's floor is out of reach now, so aim
    // into the hole at its far wall, the grass cell beyond it in -z: the new block goes against that
    // wall's face, into the cell the grass was taken from. The eye is b blocks past that wall.
    const float b = dug.pos[2] - float(hitZ);
    ASSERT_GT(b, 0.0f);
    // A ray at pitch -p crosses the wall plane at y = eye - b tan p; aim at 60.5, the middle of the cell.
    const double wantPitch = -std::min(88.9, std::atan((dug.pos[1] - 60.5) / b) * 180.0 / 3.14159265358979);
    const int pixelsUp = int(std::lround((wantPitch - double(dug.pitch)) / 0.1));
    for (int moved = 0; moved < pixelsUp;) {
        int step = std::min(200, pixelsUp - moved);
        xdo("mousemove_relative -- 0 " + std::to_string(-step));
        moved += step;
        ASSERT_TRUE(game.waitSaves(1));
    }
    ASSERT_TRUE(game.waitSaves(1));
    auto aiming = *game.player();
    const double wallY =
        double(aiming.pos[1]) - double(b) * std::tan(-double(aiming.pitch) * 3.14159265358979 / 180.0);
    ASSERT_GT(wallY, 60.05) << "pitch " << aiming.pitch;
    ASSERT_LT(wallY, 60.95) << "pitch " << aiming.pitch;
    ASSERT_TRUE(game.holdButtonUntil(
        3, [&] { return game.cellId(hitX, 60, hitZ) == 2; }, 30s))
        << game.describe(hitX, hitZ) << game.log();

    // Key 3 moves the highlight to the third slot; Escape ends the game, which saves and screenshots.
    ASSERT_TRUE(game.tapKey("3"));
    ASSERT_EQ(game.quit(), 0) << game.log();

    EXPECT_EQ(game.cellId(hitX, 60, hitZ), 2) << game.describe(hitX, hitZ);
    for (int y = 60 - dugDirt; y < 60; ++y) EXPECT_EQ(game.cellId(hitX, y, hitZ), 0) << "y " << y;
    EXPECT_EQ(game.cellId(hitX, 60, hitZ - 1), 2); // the wall it was placed against is untouched
    auto final = *game.player();
    EXPECT_EQ(final.slots[0].second, 0); // the one grass block was spent and its slot emptied
    EXPECT_EQ(final.slots[0].first, 0);
    if (dugDirt > 0) {
        EXPECT_EQ(final.slots[1], std::make_pair(uint16_t(3), uint8_t(dugDirt)));
    }
    EXPECT_EQ(final.pos[2], looking.pos[2]);

    int w = 0, h = 0, channels = 0;
    unsigned char* shot = stbi_load((game.dir / "shot.png").c_str(), &w, &h, &channels, 3);
    ASSERT_NE(shot, nullptr) << game.log();
    ASSERT_EQ(w, 1280);
    ASSERT_EQ(h, 720);
    // Slot i spans x from 412.5 + 50.56 i; the bar from y 645 to 700. The highlight brightens its slot.
    auto slot = [&](int i) {
        int x0 = int(412.5 + 50.555557 * i) + 8;
        return meanBrightness(shot, w, x0, 650, x0 + 34, 695);
    };
    const double s0 = slot(0), s2 = slot(2), s5 = slot(5);
    stbi_image_free(shot);
    EXPECT_GT(s2, s0 + 10.0) << s0 << " " << s2 << " " << s5;
    EXPECT_GT(s2, s5 + 10.0) << s0 << " " << s2 << " " << s5;

    // A restart finds the player where they left off: position, view and inventory, standing still.
    game.start("--frames", "30");
    ASSERT_EQ(game.waitExit(), 0) << game.log();
    EXPECT_NE(game.log().find("Player data loaded."), std::string::npos) << game.log();
    auto restarted = *game.player();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(restarted.pos[i], final.pos[i]) << "axis " << i;
    EXPECT_EQ(restarted.yaw, final.yaw);
    EXPECT_EQ(restarted.pitch, final.pitch);
    EXPECT_EQ(restarted.slots, final.slots);
}

} // namespace
