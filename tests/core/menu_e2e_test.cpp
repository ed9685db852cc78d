// End-to-end checks of the window menu, full screen and autosave through the real game binary, driven
// by real X input events (xdotool) on a private Xvfb screen larger than the window.
// Runs the game as a child process in a fresh temporary directory; reads its save files and the screen.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int SCREEN_W = 1600;
constexpr int SCREEN_H = 900;
constexpr auto STARTUP_TIMEOUT = 90s;
constexpr auto STEP_TIMEOUT = 30s;
constexpr size_t CHUNK_BYTES = 16 * 384 * 16 * 4;

// Positions of the in-window menu (DejaVu Sans 18 px, ImGui's default style), window coordinates.
constexpr int MENU_GAME_X = 30, MENU_HELP_X = 170, MENU_BAR_Y = 12;
constexpr int ITEM_X = 60;
constexpr int ITEM_SAVE_Y = 85, ITEM_QUIT_Y = 111, ITEM_ABOUT_Y = 67;

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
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
    return out;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A private X server, so that full screen has room to differ from the window and parallel tests
// never share a screen.
class PrivateXServer {
  public:
    bool start() {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 3);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::string screen = std::to_string(SCREEN_W) + "x" + std::to_string(SCREEN_H) + "x24";
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return false;
        display = ":" + number;
        setenv("DISPLAY", display.c_str(), 1);
        return true;
    }
    ~PrivateXServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string display;

  private:
    pid_t pid = -1;
};

struct Screenshot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels; // 0xRRGGBB
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

Screenshot grabScreen() {
    Screenshot shot;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return shot;
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    if (XImage* image = XGetImage(display, root, 0, 0, unsigned(attributes.width),
                                  unsigned(attributes.height), AllPlanes, ZPixmap)) {
        shot.width = attributes.width;
        shot.height = attributes.height;
        shot.pixels.resize(size_t(shot.width) * size_t(shot.height));
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x)
                shot.pixels[size_t(y) * size_t(shot.width) + size_t(x)] =
                    uint32_t(XGetPixel(image, x, y) & 0xFFFFFF);
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return shot;
}

int brightness(uint32_t rgb) {
    return int((rgb >> 16) & 255) + int((rgb >> 8) & 255) + int(rgb & 255);
}

// The in-window menu is dark grey on a light sky.
bool looksDark(int x, int y) {
    Screenshot shot = grabScreen();
    return shot.width > x && shot.height > y && brightness(shot.at(x, y)) < 200;
}

struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
    bool operator==(const Geometry&) const = default;
};

class GameProcess {
  public:
    explicit GameProcess(fs::path dir) : workDir(std::move(dir)) {}
    ~GameProcess() { kill9(); }

    bool start() {
        pid = fork();
        if (pid == 0) {
            if (chdir(workDir.c_str()) != 0) _exit(126);
            int log = open("game.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(log, 1);
            dup2(log, 2);
            setenv("MESA_GL_VERSION_OVERRIDE", "4.6", 1);
            setenv("MESA_GLSL_VERSION_OVERRIDE", "460", 1);
            setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
            const char* binary = QUADERRA_BINARY_DIR "/src/core/quaderra";
            execl(binary, binary, static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid < 0) return false;
        // Ready once the window exists and start-up has reached the audio step (its line is printed).
        return waitFor(
                   [&] {
                       if (!alive()) return false;
                       window = run("xdotool search --name '^QUADERRA$' | head -n 1");
                       while (!window.empty() && (window.back() == '\n' || window.back() == ' '))
                           window.pop_back();
                       return !window.empty() && log().find("[Audio]") != std::string::npos;
                   },
                   STARTUP_TIMEOUT) &&
               // and the loop is drawing: the sky above the horizon is light.
               waitFor(
                   [&] {
                       Screenshot shot = grabScreen();
                       return shot.width > 640 && brightness(shot.at(640, 100)) > 400;
                   },
                   STARTUP_TIMEOUT);
    }

    bool alive() {
        if (pid <= 0) return false;
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            exitStatus = status;
            pid = -1;
            return false;
        }
        return true;
    }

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

    void xdotool(const std::string& args) const { run("xdotool " + args); }
    void focus() const { xdotool("windowfocus --sync " + window); }
    void key(const std::string& name) const {
        focus();
        xdotool("key --clearmodifiers " + name);
    }
    void click(int x, int y) const {
        xdotool("mousemove --sync --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
                " click 1");
    }

    Geometry geometry() const {
        std::string out = run("xdotool getwindowgeometry --shell " + window);
        Geometry g;
        auto value = [&](const std::string& name) {
            size_t at = out.find(name + "=");
            return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + name.size() + 1);
        };
        g.x = value("X");
        g.y = value("Y");
        g.width = value("WIDTH");
        g.height = value("HEIGHT");
        return g;
    }

    // Opens the in-window bar with Left Alt, then the drop-down at `menuX`, then clicks the item.
    bool choose(int menuX, int itemY) const {
        key("Alt_L");
        if (!waitFor([&] { return looksDark(SCREEN_W > 700 ? 700 : 300, MENU_BAR_Y); }, STEP_TIMEOUT))
            return false;
        click(menuX, MENU_BAR_Y);
        if (!waitFor([&] { return looksDark(menuX + 20, itemY); }, STEP_TIMEOUT)) return false;
        click(ITEM_X + (menuX - MENU_GAME_X), itemY);
        return true;
    }

    fs::path workDir;
    std::string window;

  private:
    pid_t pid = -1;
    std::optional<int> exitStatus;
};

class MenuEndToEnd : public testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(QUADERRA_BINARY_DIR "/src/core/quaderra"))
            GTEST_SKIP() << "the game binary is not built";
        if (run("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
        ASSERT_TRUE(xServer.start()) << "Xvfb could not be started";
        char pattern[] = "/tmp/quaderra-menu-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::create_directory_symlink(QUADERRA_SOURCE_DIR "/assets", dir / "assets");
    }
    void TearDown() override {
        if (!dir.empty()) {
            if (HasFailure()) std::printf("--- game log ---\n%s\n", readFile(dir / "game.log").c_str());
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    }
    void writeConfig(const std::string& text) { std::ofstream(dir / "quaderra.conf") << text; }
    size_t chunkFileCount() const {
        size_t count = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir / "saves/default/chunks", ec))
            if (entry.path().extension() == ".chunk") ++count;
        return count;
    }

    PrivateXServer xServer;
    fs::path dir;
};

// No server (a parallel test may hold the port) and no autosave unless a test asks for it.
constexpr const char* QUIET_CONFIG = "server.enabled = false\nsave.interval_seconds = 0\n";

TEST_F(MenuEndToEnd, SaveWritesChunksWhileRunningAndQuitExitsCleanly) {
    writeConfig(QUIET_CONFIG);
    GameProcess game(dir);
    ASSERT_TRUE(game.start()) << "the game did not start";
    ASSERT_EQ(chunkFileCount(), 0u);

    ASSERT_TRUE(game.choose(MENU_GAME_X, ITEM_SAVE_Y)) << "menu did not open";
    EXPECT_TRUE(waitFor([&] { return chunkFileCount() >= 49; }, STEP_TIMEOUT))
        << chunkFileCount() << " chunk files";
    EXPECT_TRUE(fs::exists(dir / "saves/default/player.dat"));
    EXPECT_TRUE(game.alive()) << "saving from the menu must not end the game";
    game.key("Return"); // closes "Welt wurde gespeichert."

    ASSERT_TRUE(game.choose(MENU_GAME_X, ITEM_QUIT_Y)) << "menu did not open again";
    std::optional<int> code = game.waitExit(STEP_TIMEOUT);
    ASSERT_TRUE(code.has_value()) << "\"Beenden\" did not end the game";
    EXPECT_EQ(*code, 0);
    EXPECT_NE(game.log().find("Game saved."), std::string::npos);
}

TEST_F(MenuEndToEnd, F11SwitchesToFullScreenAndBack) {
    writeConfig(QUIET_CONFIG);
    GameProcess game(dir);
    ASSERT_TRUE(game.start());
    Geometry windowed = game.geometry();
    ASSERT_EQ(windowed.width, 1280);
    ASSERT_EQ(windowed.height, 720);

    game.key("F11");
    Geometry full{0, 0, SCREEN_W, SCREEN_H};
    EXPECT_TRUE(waitFor([&] { return game.geometry() == full; }, STEP_TIMEOUT))
        << "full screen geometry " << game.geometry().width << "x" << game.geometry().height;

    game.key("F11");
    EXPECT_TRUE(waitFor([&] { return game.geometry() == windowed; }, STEP_TIMEOUT))
        << "restored " << game.geometry().x << "," << game.geometry().y << " " << game.geometry().width << "x"
        << game.geometry().height;
    EXPECT_TRUE(game.alive());
}

TEST_F(MenuEndToEnd, AboutBoxShowsItsTextOverTheScene) {
    writeConfig(QUIET_CONFIG);
    GameProcess game(dir);
    ASSERT_TRUE(game.start());
    Screenshot scene = grabScreen();
    ASSERT_GT(scene.width, 0);

    ASSERT_TRUE(game.choose(MENU_HELP_X, ITEM_ABOUT_Y));
    // The box sits in the middle of the 1280 x 720 window; its area is compared with the scene.
    const int left = 640 - 150, right = 640 + 150, top = 360 - 50, bottom = 360 + 50;
    auto differing = [&](const Screenshot& shot) {
        int count = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                if (std::abs(brightness(shot.at(x, y)) - brightness(scene.at(x, y))) > 60) ++count;
        return count;
    };
    const int area = (right - left) * (bottom - top);
    Screenshot withBox;
    EXPECT_TRUE(waitFor(
        [&] {
            withBox = grabScreen();
            return withBox.width == scene.width && differing(withBox) > area / 3;
        },
        STEP_TIMEOUT))
        << "the box area barely differs from the scene";
    // Light text on the box's dark background: both must be there.
    int light = 0, dark = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            int b = brightness(withBox.at(x, y));
            if (b > 600) ++light;
            if (b < 150) ++dark;
        }
    EXPECT_GT(light, 200) << "no text in the box";
    EXPECT_GT(dark, area / 3) << "no box background";
    EXPECT_TRUE(game.alive());

    game.key("Return");
    EXPECT_TRUE(waitFor([&] { return differing(grabScreen()) < area / 10; }, STEP_TIMEOUT))
        << "the box stayed open";
}

// The lowest cell layer the start area paints with grass; a removed block there is air (id 0).
bool grassLayerHasAir(const fs::path& chunksDir) {
    for (const char* name : {"0.0.chunk", "0.-1.chunk", "-1.0.chunk", "-1.-1.chunk"}) {
        std::string bytes = readFile(chunksDir / name);
        if (bytes.size() != CHUNK_BYTES) continue;
        for (int i = 0; i < 256; ++i) {
            size_t offset = (size_t(60) * 256 + size_t(i)) * 4;
            if (bytes[offset] == 0 && bytes[offset + 1] == 0) return true;
        }
    }
    return false;
}

TEST_F(MenuEndToEnd, AutosaveKeepsAnEditThroughAHardKill) {
    writeConfig("server.enabled = false\nsave.interval_seconds = 1\n");
    const fs::path chunks = dir / "saves/default/chunks";
    {
        GameProcess game(dir);
        ASSERT_TRUE(game.start());
        // Let the first autosave write the untouched start area, so the edit below is a change.
        ASSERT_TRUE(waitFor([&] { return chunkFileCount() >= 49; }, STEP_TIMEOUT));
        ASSERT_FALSE(grassLayerHasAir(chunks));

        // Look down at the ground under the player and break the block there.
        game.focus();
        game.xdotool("mousemove_relative --sync -- 0 900");
        game.xdotool("click 1");
        EXPECT_TRUE(waitFor([&] { return grassLayerHasAir(chunks); }, STEP_TIMEOUT))
            << "the edit was not autosaved";
        game.kill9();
    }
    ASSERT_TRUE(grassLayerHasAir(chunks));
    for (const auto& entry : fs::directory_iterator(chunks))
        if (entry.path().extension() == ".chunk")
            EXPECT_EQ(fs::file_size(entry.path()), CHUNK_BYTES) << entry.path();

    // A restart reads the edited chunk back and keeps the edit through its own shutdown save.
    GameProcess again(dir);
    ASSERT_TRUE(again.start());
    ASSERT_TRUE(again.choose(MENU_GAME_X, ITEM_QUIT_Y));
    std::optional<int> code = again.waitExit(STEP_TIMEOUT);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(grassLayerHasAir(chunks));
}

} // namespace
