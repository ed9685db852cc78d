// End-to-end checks of the window menu, full screen and autosave through the real game binary, driven
// by real X input events (xdotool) on a private Xvfb screen larger than the window.
// Runs the game as a child process in a fresh temporary directory; reads its save files and the screen.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string GAME = QUADERRA_BINARY_DIR "/src/core/quaderra";

constexpr int SCREEN_W = 1600;
constexpr int SCREEN_H = 900;
// Start-up renders 81 chunks with a software GL driver; under parallel builds and sanitizers that can
// take a minute. Every wait is a poll of a condition, so generous bounds cost nothing when all is well.
constexpr auto STARTUP_TIMEOUT = 120s;
constexpr auto STEP_TIMEOUT = 60s;
constexpr size_t CHUNK_BYTES = 16 * 384 * 16 * 4;
constexpr size_t PLAYER_BYTES = 144;
constexpr size_t START_CHUNKS = 81;  // the 7 x 7 start area and the ring of neighbours loaded around it
constexpr float REST_EYE_Y = 62.62f; // eye height of a player standing on the fresh world's grass

// The in-window menu (DejaVu Sans 18 px, the UI's dark style), window coordinates.
constexpr int MENU_GAME_X = 30, MENU_HELP_X = 170, MENU_BAR_Y = 12;
constexpr int ITEM_X = 60;
constexpr int ITEM_SAVE_Y = 85, ITEM_QUIT_Y = 111, ITEM_ABOUT_Y = 67;

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
             std::chrono::milliseconds every = 50ms) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(every);
    }
    return condition();
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        std::array<char, 256> buffer{};
        while (fgets(buffer.data(), int(buffer.size()), pipe)) out += buffer.data();
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Without a window manager some xdotool waits never see a confirmation: every call is bounded.
std::string xdo(const std::string& args) {
    return run("timeout 10 xdotool " + args);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A private X server, so that full screen has room to differ from the window and parallel GL tests
// can neither take the focus nor receive these keys.
class PrivateXServer {
  public:
    bool start() {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::string fd = std::to_string(fds[1]);
            std::string screen = std::to_string(SCREEN_W) + "x" + std::to_string(SCREEN_H) + "x24";
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
                   "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes its display number and a line end once it accepts connections.
        std::string number;
        pollfd ready{fds[0], POLLIN, 0};
        while (poll(&ready, 1, 30000) > 0) {
            char c = 0;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) return false;
        display = ":" + number;
        setenv("DISPLAY", display.c_str(), 1);
        return true;
    }
    ~PrivateXServer() { stop(); }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    bool answers() const {
        Display* connection = XOpenDisplay(display.c_str());
        if (connection) XCloseDisplay(connection);
        return connection != nullptr;
    }
    std::string display;

  private:
    pid_t pid = -1;
};

// --- Screen ---

struct Rect {
    int x0, y0, x1, y1; // window coordinates, x1 and y1 exclusive
    int area() const { return (x1 - x0) * (y1 - y0); }
};

// Inside both information boxes, which sit centred in the 1280 x 720 window.
constexpr Rect SMALL_BOX_INSIDE{550, 325, 730, 395};
// Most of the About box; the short "Gespeichert" box covers only a third of it.
constexpr Rect ABOUT_BOX_INSIDE{450, 290, 830, 430};

struct Shot {
    Rect rect{0, 0, 0, 0};
    std::vector<uint32_t> pixels; // 0xRRGGBB, row by row
    bool valid() const { return !pixels.empty(); }
};

// The screen inside `rect` of a window whose top left corner is at (originX, originY).
Shot grab(const Rect& rect, int originX = 0, int originY = 0) {
    Shot shot;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return shot;
    if (XImage* image =
            XGetImage(display, DefaultRootWindow(display), originX + rect.x0, originY + rect.y0,
                      unsigned(rect.x1 - rect.x0), unsigned(rect.y1 - rect.y0), AllPlanes, ZPixmap)) {
        shot.rect = rect;
        shot.pixels.reserve(size_t(rect.area()));
        for (int y = 0; y < rect.y1 - rect.y0; ++y)
            for (int x = 0; x < rect.x1 - rect.x0; ++x)
                shot.pixels.push_back(uint32_t(XGetPixel(image, x, y) & 0xFFFFFF));
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return shot;
}

int channel(uint32_t rgb, int shift) {
    return int((rgb >> shift) & 255);
}
int brightness(uint32_t rgb) {
    return channel(rgb, 16) + channel(rgb, 8) + channel(rgb, 0);
}

// Pixels whose colour differs clearly between two grabs of the same rectangle.
int differing(const Shot& a, const Shot& b) {
    if (!a.valid() || a.pixels.size() != b.pixels.size()) return -1;
    int count = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        int d = 0;
        for (int shift : {0, 8, 16}) d += std::abs(channel(a.pixels[i], shift) - channel(b.pixels[i], shift));
        if (d > 60) ++count;
    }
    return count;
}

// What a box looks like, independently of the scene behind it: a near-black neutral grey background
// (the grass is dark but green, the sky light blue) with white text (nothing in the scene but the
// crosshair is white).
struct BoxLook {
    int background = 0;
    int text = 0;
};
BoxLook boxLook(const Shot& shot) {
    BoxLook look;
    for (uint32_t p : shot.pixels) {
        int r = channel(p, 16), g = channel(p, 8), b = channel(p, 0);
        int high = std::max({r, g, b}), low = std::min({r, g, b});
        if (high < 45 && high - low < 12) ++look.background;
        if (low > 200) ++look.text;
    }
    return look;
}
bool smallBoxShown(const Shot& shot) {
    BoxLook look = boxLook(shot);
    return look.background > shot.rect.area() / 3 && look.text > 150;
}
bool noBoxShown(const Shot& shot) {
    return shot.valid() && boxLook(shot).background < shot.rect.area() / 20;
}

// --- The game ---

struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
    bool operator==(const Geometry&) const = default;
};
std::string describe(const Geometry& g) {
    return std::to_string(g.x) + "," + std::to_string(g.y) + " " + std::to_string(g.width) + "x" +
           std::to_string(g.height);
}

struct SavedPlayer {
    float pos[3];
    float front[3];
    float yaw;
    float pitch;
};

class GameProcess {
  public:
    explicit GameProcess(fs::path dir) : workDir(std::move(dir)) {}
    ~GameProcess() {
        kill9();
        xdo("mouseup 1");
    }
    GameProcess(const GameProcess&) = delete;
    GameProcess& operator=(const GameProcess&) = delete;

    void launch(const std::vector<std::string>& args = {}) {
        pid = fork();
        if (pid == 0) {
            if (chdir(workDir.c_str()) != 0) _exit(126);
            int log = open("game.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(log, 1);
            dup2(log, 2);
            setenv("MESA_GL_VERSION_OVERRIDE", "4.6", 1);
            setenv("MESA_GLSL_VERSION_OVERRIDE", "460", 1);
            setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
            // In a sanitizer build the software GL driver's own allocations show up as leaks at exit,
            // which would turn the exit code to 1; the game's code is leak-checked by other tests.
            const char* asan = std::getenv("ASAN_OPTIONS");
            std::string options =
                std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
            setenv("ASAN_OPTIONS", options.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(GAME.c_str())};
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(GAME.c_str(), argv.data());
            _exit(127);
        }
    }

    // Starts the game and waits until its window has the focus and the main loop draws the sky.
    // The sky is checked rather than a log line: it is the first sign that frames are being shown.
    bool start() {
        launch();
        if (pid < 0) return false;
        if (!waitFor(
                [&] {
                    if (!alive()) return true; // no use waiting for a window that cannot come
                    window = xdo("search --name '^QUADERRA$'");
                    if (size_t end = window.find('\n'); end != std::string::npos) window.resize(end);
                    return !window.empty();
                },
                STARTUP_TIMEOUT, 200ms) ||
            !alive()) {
            failure = alive() ? "no game window" : "the game ended during start-up";
            return false;
        }
        if (!waitFor(
                [&] {
                    xdo("windowfocus " + window);
                    return xdo("getwindowfocus") == window;
                },
                STEP_TIMEOUT, 200ms)) {
            failure = "the window did not take the focus";
            return false;
        }
        origin = geometry();
        if (!waitFor(
                [&] {
                    if (!alive()) return false;
                    Shot sky = grab({600, 80, 680, 120}, origin.x, origin.y);
                    if (!sky.valid()) return false;
                    for (uint32_t p : sky.pixels)
                        if (brightness(p) < 450) return false;
                    return true;
                },
                STARTUP_TIMEOUT, 250ms)) {
            failure = "the sky was never drawn";
            return false;
        }
        return true;
    }

    bool alive() {
        if (pid <= 0) return false;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exitStatus = status;
            pid = -1;
            return false;
        }
        return true;
    }

    // The exit code once the process has ended by itself; nothing if it has not within `timeout`.
    std::optional<int> waitExit(std::chrono::milliseconds timeout) {
        if (!waitFor([&] { return !alive(); }, timeout)) return std::nullopt;
        if (exitStatus && WIFEXITED(*exitStatus)) return WEXITSTATUS(*exitStatus);
        return -1;
    }

    void kill9() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

    std::string log() const { return readFile(workDir / "game.log"); }

    // To the focused window (start() saw it take the focus): events sent to a window directly are
    // marked synthetic, and key state polling would not see them.
    void key(const std::string& name) const { xdo("key --clearmodifiers " + name); }
    void click(int x, int y) const {
        xdo("mousemove --sync --window " + window + " " + std::to_string(x) + " " + std::to_string(y));
        xdo("click 1");
    }

    Geometry geometry() const {
        std::string out = xdo("getwindowgeometry --shell " + window);
        auto value = [&](const std::string& name) {
            size_t at = out.find("\n" + name + "=");
            return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + name.size() + 2);
        };
        return {value("X"), value("Y"), value("WIDTH"), value("HEIGHT")};
    }

    Shot grabWindow(const Rect& rect) const { return grab(rect, origin.x, origin.y); }

    // Opens the in-window bar with Left Alt, then the drop-down at `menuX`, then clicks the item.
    // Each step waits until the previous one is on screen.
    bool choose(int menuX, int itemY) const {
        auto dark = [&](int x, int y) {
            Shot shot = grabWindow({x, y, x + 1, y + 1});
            return shot.valid() && brightness(shot.pixels[0]) < 200; // the bar is dark grey on the sky
        };
        if (!waitFor(
                [&] {
                    if (dark(700, MENU_BAR_Y)) return true;
                    key("Alt_L");
                    return waitFor([&] { return dark(700, MENU_BAR_Y); }, 10s);
                },
                STEP_TIMEOUT))
            return false;
        if (!waitFor(
                [&] {
                    if (dark(menuX + 20, itemY)) return true;
                    click(menuX, MENU_BAR_Y);
                    return waitFor([&] { return dark(menuX + 20, itemY); }, 10s);
                },
                STEP_TIMEOUT))
            return false;
        click(ITEM_X + (menuX - MENU_GAME_X), itemY);
        return true;
    }

    std::optional<SavedPlayer> player() const {
        std::string bytes = readFile(workDir / "saves/default/player.dat");
        if (bytes.size() != PLAYER_BYTES) return std::nullopt;
        SavedPlayer p{};
        std::memcpy(&p, bytes.data(), sizeof p);
        return p;
    }

    // Waits until the autosave has rewritten the player file `count` more times.
    bool waitSaves(int count, std::chrono::milliseconds timeout = 30s) const {
        const fs::path file = workDir / "saves/default/player.dat";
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

    fs::path workDir;
    std::string window;
    Geometry origin;
    std::string failure;

  private:
    pid_t pid = -1;
    std::optional<int> exitStatus;
};

// Block id of a world cell as its chunk file holds it; -1 when the file is missing or not whole.
int savedCellId(const fs::path& dir, int x, int y, int z) {
    std::string bytes = readFile(dir / "saves/default/chunks" /
                                 (std::to_string(x >> 4) + "." + std::to_string(z >> 4) + ".chunk"));
    if (bytes.size() != CHUNK_BYTES) return -1;
    size_t offset = size_t((x & 15) + 16 * (z & 15) + 256 * y) * 4;
    return int(uint8_t(bytes[offset])) | int(uint8_t(bytes[offset + 1])) << 8;
}

class MenuEndToEnd : public testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(GAME)) GTEST_SKIP() << "the game binary is not built";
        if (run("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
        ASSERT_TRUE(xServer.start()) << "Xvfb could not be started";
        char pattern[] = "/tmp/quaderra-menu-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::create_directory_symlink(QUADERRA_SOURCE_DIR "/assets", dir / "assets");
    }
    void TearDown() override {
        if (dir.empty()) return;
        if (HasFailure()) std::printf("--- game log ---\n%s\n", readFile(dir / "game.log").c_str());
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // No server (a parallel test may hold the port); autosave every `interval` seconds, 0 for none.
    // The day starts at noon: at the default dawn the lit grass is nearly as black as a box, and it
    // brightens fast; around noon it stays bright and changes slowly.
    void writeConfig(int interval) {
        std::ofstream(dir / "quaderra.conf") << "server.enabled = false\nsave.interval_seconds = " << interval
                                             << "\ndebug.time_of_day = 0.5\n";
    }
    // Starts the game on the private display. A game that could not even open the display is started
    // again (at most twice, on a fresh X server if the old one stopped answering): that is the test
    // machine, not the game. Any other start-up failure fails the test.
    bool startGame(GameProcess& game) {
        for (int attempt = 1;; ++attempt) {
            if (game.start()) return true;
            std::string log = game.log();
            bool noDisplay = log.rfind("Failed to initialize GLFW") != std::string::npos &&
                             log.rfind("Failed to initialize GLFW") > log.rfind("Engine initializing...");
            if (!noDisplay || attempt == 3) return false;
            bool answered = xServer.answers();
            std::printf("attempt %d: the game could not open display %s (the X server %s); starting again\n",
                        attempt, xServer.display.c_str(), answered ? "answers" : "does not answer");
            if (!answered) {
                xServer.stop();
                if (!xServer.start()) return false;
            }
        }
    }
    fs::path chunksDir() const { return dir / "saves/default/chunks"; }
    // Chunk files of the full size; a file still being written has a temporary name.
    size_t wholeChunkFiles() const {
        size_t count = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(chunksDir(), ec))
            if (entry.path().extension() == ".chunk" && fs::file_size(entry.path(), ec) == CHUNK_BYTES)
                ++count;
        return count;
    }
    bool playerFileWhole() const {
        std::error_code ec;
        return fs::file_size(dir / "saves/default/player.dat", ec) == PLAYER_BYTES;
    }
    bool worldOnDisk() const { return wholeChunkFiles() == START_CHUNKS && playerFileWhole(); }

    PrivateXServer xServer;
    fs::path dir;
};

TEST_F(MenuEndToEnd, SaveFromTheMenuWritesTheWorldWhileTheGameRuns) {
    writeConfig(0); // nothing but the menu writes while the game runs
    GameProcess game(dir);
    ASSERT_TRUE(startGame(game)) << game.failure;
    ASSERT_FALSE(fs::exists(dir / "saves/default")) << "saved before the menu was used";
    ASSERT_TRUE(noBoxShown(game.grabWindow(SMALL_BOX_INSIDE)));

    ASSERT_TRUE(game.choose(MENU_GAME_X, ITEM_SAVE_Y)) << "the Spiel menu did not open";
    EXPECT_TRUE(waitFor([&] { return worldOnDisk() && game.alive(); }, STEP_TIMEOUT))
        << wholeChunkFiles() << " whole chunk files, player file whole: " << playerFileWhole()
        << ", running: " << game.alive();

    // "Gespeichert" is up, and only a key pressed while it is up closes it.
    EXPECT_TRUE(
        waitFor([&] { return smallBoxShown(game.grabWindow(SMALL_BOX_INSIDE)); }, STEP_TIMEOUT, 250ms))
        << "no box after saving";
    game.key("Return");
    EXPECT_TRUE(waitFor([&] { return noBoxShown(game.grabWindow(SMALL_BOX_INSIDE)); }, STEP_TIMEOUT, 250ms))
        << "Return did not close the box";
    EXPECT_TRUE(game.alive()) << "saving from the menu must not end the game";
    EXPECT_EQ(game.log().find("Game saved."), std::string::npos) << "the game went through its shutdown";
}

TEST_F(MenuEndToEnd, QuitFromTheMenuSavesAndExitsWithCodeZero) {
    writeConfig(0);
    GameProcess game(dir);
    ASSERT_TRUE(startGame(game)) << game.failure;
    ASSERT_FALSE(fs::exists(dir / "saves/default"));

    ASSERT_TRUE(game.choose(MENU_GAME_X, ITEM_QUIT_Y)) << "the Spiel menu did not open";
    std::optional<int> code = game.waitExit(STEP_TIMEOUT);
    ASSERT_TRUE(code.has_value()) << "\"Beenden\" did not end the game";
    EXPECT_EQ(*code, 0);
    EXPECT_NE(game.log().find("Game saved."), std::string::npos);
    EXPECT_TRUE(worldOnDisk()) << wholeChunkFiles()
                               << " whole chunk files, player file whole: " << playerFileWhole();
}

TEST_F(MenuEndToEnd, F11SwitchesToFullScreenAndBackToTheSamePlace) {
    writeConfig(0);
    GameProcess game(dir);
    ASSERT_TRUE(startGame(game)) << game.failure;
    // Away from the corner, so that a restored position is told apart from a default one.
    const Geometry windowed{120, 90, 1280, 720};
    xdo("windowmove " + game.window + " 120 90");
    ASSERT_TRUE(waitFor([&] { return game.geometry() == windowed; }, STEP_TIMEOUT))
        << describe(game.geometry());
    // Right of the window the screen is bare; in full screen the sky is drawn there too.
    auto skyAtRight = [&] {
        Shot shot = grab({1500, 60, 1501, 61});
        return shot.valid() && brightness(shot.pixels[0]) > 450;
    };
    ASSERT_FALSE(skyAtRight());

    const Geometry full{0, 0, SCREEN_W, SCREEN_H};
    game.key("F11");
    EXPECT_TRUE(waitFor([&] { return game.geometry() == full; }, STEP_TIMEOUT)) << describe(game.geometry());
    EXPECT_TRUE(waitFor(skyAtRight, STEP_TIMEOUT)) << "the frame does not fill the screen";

    game.key("F11");
    EXPECT_TRUE(waitFor([&] { return game.geometry() == windowed; }, STEP_TIMEOUT))
        << describe(game.geometry());
    EXPECT_TRUE(game.alive());
}

TEST_F(MenuEndToEnd, AboutBoxShowsItsTextOverTheStillScene) {
    writeConfig(1); // the player file shows when the player has come to rest
    GameProcess game(dir);
    ASSERT_TRUE(startGame(game)) << game.failure;
    ASSERT_TRUE(waitFor(
        [&] {
            auto p = game.player();
            return p && std::fabs(p->pos[1] - REST_EYE_Y) < 1e-4f;
        },
        STARTUP_TIMEOUT))
        << "the player did not land";
    // The camera is still; wait until two grabs a moment apart agree (a wandering mob may pass).
    Shot scene;
    ASSERT_TRUE(waitFor(
        [&] {
            scene = game.grabWindow(ABOUT_BOX_INSIDE);
            std::this_thread::sleep_for(300ms);
            int changed = differing(scene, game.grabWindow(ABOUT_BOX_INSIDE));
            return changed >= 0 && changed < scene.rect.area() / 100;
        },
        STEP_TIMEOUT))
        << "the scene does not hold still";
    ASSERT_TRUE(noBoxShown(scene));

    ASSERT_TRUE(game.choose(MENU_HELP_X, ITEM_ABOUT_Y)) << "the Hilfe menu did not open";
    Shot withBox;
    EXPECT_TRUE(waitFor(
        [&] {
            withBox = game.grabWindow(ABOUT_BOX_INSIDE);
            BoxLook look = boxLook(withBox);
            return look.background > withBox.rect.area() / 2 && look.text > 1000;
        },
        STEP_TIMEOUT, 250ms))
        << "no About box with its text (background " << boxLook(withBox).background << ", text "
        << boxLook(withBox).text << " pixels)";
    EXPECT_GT(differing(scene, withBox), scene.rect.area() / 2)
        << "the box area barely differs from the scene";

    game.key("Return");
    int changed = -1;
    EXPECT_TRUE(waitFor(
        [&] {
            changed = differing(scene, game.grabWindow(ABOUT_BOX_INSIDE));
            return changed >= 0 && changed < scene.rect.area() / 20;
        },
        STEP_TIMEOUT, 250ms))
        << "after closing the box, " << changed << " pixels differ from the scene before it";
    EXPECT_TRUE(game.alive());
}

TEST_F(MenuEndToEnd, AutosaveKeepsAnEditThroughAHardKillAndARestart) {
    writeConfig(1);
    GameProcess game(dir);
    ASSERT_TRUE(startGame(game)) << game.failure;
    ASSERT_TRUE(waitFor(
        [&] {
            auto p = game.player();
            return p && std::fabs(p->pos[1] - REST_EYE_Y) < 1e-4f;
        },
        STARTUP_TIMEOUT))
        << "the player did not land";

    // Look down in steps the screen edge cannot clip, until the pitch is at its limit.
    ASSERT_TRUE(waitFor(
        [&] {
            xdo("mousemove_relative -- 0 250");
            game.waitSaves(1, 10s);
            auto p = game.player();
            return p && p->pitch == -89.0f;
        },
        STEP_TIMEOUT))
        << "the view did not turn down";
    ASSERT_TRUE(game.waitSaves(1));
    const SavedPlayer looking = *game.player();
    // The crosshair's cell on the grass layer (y 60): the view ray at the grass top. The view has a
    // tiny x component, so the column is x 0 or -1.
    const float t = (61.0f - looking.pos[1]) / looking.front[1];
    const int hitZ = int(std::floor(looking.pos[2] + t * looking.front[2]));
    auto dugColumn = [&]() -> std::optional<int> {
        for (int x : {0, -1})
            if (savedCellId(dir, x, 60, hitZ) == 0) return x;
        return std::nullopt;
    };
    ASSERT_EQ(savedCellId(dir, 0, 60, hitZ), 2) << "grass before the edit";
    ASSERT_EQ(savedCellId(dir, -1, 60, hitZ), 2) << "grass before the edit";

    // Hold the button until an autosave has written the dug cell, then kill the game without warning.
    xdo("mousedown 1");
    bool saved = waitFor([&] { return dugColumn().has_value(); }, STEP_TIMEOUT);
    xdo("mouseup 1");
    ASSERT_TRUE(saved) << "the edit was not autosaved";
    game.kill9();

    const int hitX = *dugColumn();
    EXPECT_EQ(wholeChunkFiles(), START_CHUNKS);
    for (const auto& entry : fs::directory_iterator(chunksDir())) {
        if (entry.path().extension() == ".chunk") {
            EXPECT_EQ(fs::file_size(entry.path()), CHUNK_BYTES) << entry.path();
        }
    }
    EXPECT_TRUE(playerFileWhole());

    // A restart reads the edited chunk back: its own shutdown save, which writes every loaded chunk,
    // still holds the hole.
    GameProcess again(dir);
    again.launch({"--frames", "30"});
    std::optional<int> code = again.waitExit(STARTUP_TIMEOUT);
    ASSERT_TRUE(code.has_value()) << "the restarted game did not end after 30 frames";
    EXPECT_EQ(*code, 0);
    std::string log = again.log();
    EXPECT_NE(log.find("Player data loaded."), std::string::npos);
    size_t restart = log.rfind("Engine initializing...");
    EXPECT_NE(log.find("Game saved.", restart == std::string::npos ? 0 : restart), std::string::npos);
    EXPECT_EQ(savedCellId(dir, hitX, 60, hitZ), 0) << "the dug cell came back";
    EXPECT_EQ(savedCellId(dir, hitX, 60, hitZ - 1), 2) << "a neighbour of the dug cell changed";
}

} // namespace
