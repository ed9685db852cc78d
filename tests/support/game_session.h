// A session with the real game binary for the end-to-end tests: a private Xvfb screen, a scratch working
// directory with the assets linked in and a quaderra.conf, the game as a child process started in it,
// real input events through xdotool, and readers for what the game leaves behind (its log, the saved
// player record, chunk files, the screen).
// Everything here runs on the test's own thread, which it blocks while it polls (every wait has a bound).
// Writes: the scratch directory it creates under the system's temp directory (and removes again), and
// DISPLAY in the test process's environment once its X server is up. Reads: the game's files in that
// directory and the private X screen. Which screen size, configuration and start options a test uses
// stays in the test's own file.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The game binary of this build.
inline const std::string GAME_BINARY = QUADERRA_BINARY_DIR "/src/core/quaderra";
// The game's standard output and error, appended by every start, in its working directory.
inline constexpr const char* GAME_LOG = "game.log";

// Sizes of the save files as the game writes them: a whole file has exactly this many bytes.
constexpr size_t PLAYER_BYTES = 144;
constexpr size_t CHUNK_BYTES = 16 * 384 * 16 * 4;
// Eye height of a player standing on the fresh world's grass.
constexpr float REST_EYE_Y = 62.62f;

// --- Files, polling, commands ---

// The whole file, empty when it cannot be read.
std::string readFile(const fs::path& path);

// Polls `condition` every `every` until it holds or `timeout` passes; a last look after the deadline.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
             std::chrono::milliseconds every = 50ms);

// A TCP port that nothing listens on at `address` right now (the system's pick for port 0), for a game
// that must open a relay of its own; 0 when no socket could be bound there. Another program may still
// take it before the game does, so runs that bind it retry on "Address already in use".
int freeTcpPort(const std::string& address = "127.0.0.1");

// A shell command's standard output without its trailing line ends and spaces; standard error is dropped.
std::string run(const std::string& command);

// xdotool with `args` on the current DISPLAY; its output. Without a window manager some xdotool waits
// never see a confirmation, so every call is bounded to 10 seconds.
std::string xdo(const std::string& args);

// Holds a key (an xdotool key name) or a mouse button until `done` holds, then lets it go; false if
// `done` did not come within `timeout`.
bool holdKeyUntil(const std::string& key, const std::function<bool()>& done,
                  std::chrono::milliseconds timeout);
bool holdButtonUntil(int button, const std::function<bool()>& done, std::chrono::milliseconds timeout);

// --- The X server ---

// An X server of the test's own: xdotool's events are global to a display and a game window grabs the
// pointer and takes the focus, so sharing a display with GL tests running in parallel would let them
// steal each other's input. Stopped (SIGTERM, then reaped) on destruction.
class PrivateXServer {
  public:
    PrivateXServer() = default;
    ~PrivateXServer() { stop(); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // Starts Xvfb with one 24-bit screen of the given size and waits (up to 30 s) until it accepts
    // connections; then sets DISPLAY for this process and everything it starts. False if it did not come up.
    bool start(int width, int height);
    void stop();
    // Whether a client can open the display right now.
    bool answers() const;

    std::string display; // ":N" once started

  private:
    pid_t pid = -1;
};

// --- The working directory ---

// A fresh directory under the system's temp directory with `assets` linked to the repository's assets,
// the game's working directory. Removed with everything in it on destruction.
class ScratchDir {
  public:
    ScratchDir() = default;
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // Creates "<temp>/<prefix>-XXXXXX" with the assets link; false if either could not be made.
    bool create(const std::string& prefix);
    // Writes `text` as the directory's quaderra.conf, replacing any earlier one; new worlds are flat
    // unless `text` sets world.generator.
    void writeConfig(const std::string& text) const;
    const fs::path& path() const { return dir; }

  private:
    fs::path dir;
};

// --- Save files ---

// The player record as the game saves it (saves/default/player.dat).
struct SavedPlayer {
    float pos[3];   // eye position
    float front[3]; // unit view direction
    float yaw;
    float pitch;
    std::array<std::pair<uint16_t, uint8_t>, 36> slots; // inventory: block id and count
};

// The player record under working directory `dir`; nothing while the file is missing or not whole.
std::optional<SavedPlayer> readPlayer(const fs::path& dir);
// Writes `player` as the player record under working directory `dir` (directories made as needed), so
// that a start finds the player there; false if it could not be written.
bool writePlayer(const fs::path& dir, const SavedPlayer& player);
// A player record with an empty inventory: eye at `eye`, looking along yaw and pitch (degrees).
SavedPlayer playerLooking(std::array<float, 3> eye, float yaw, float pitch);

// Block id of a world cell as its chunk file under `dir` holds it; -1 when the file is missing or not whole.
int savedCellId(const fs::path& dir, int x, int y, int z);
// The cells of a chunk file's bytes as a raw file holds them (CHUNK_BYTES), from a raw or a compressed
// file; empty when the bytes are not a whole chunk file of either kind.
std::string chunkCells(const std::string& fileBytes);
// The same cell's state byte (a fluid's level, dust's power in its low four bits); -1 likewise.
int savedCellState(const fs::path& dir, int x, int y, int z);

// Waits until the autosave has rewritten the player file under `dir` `count` more times: proof that
// frames ran in between (the autosave runs once per loop iteration).
bool waitSaves(const fs::path& dir, int count, std::chrono::milliseconds timeout = 30s);

// The z of the grass cell (y 60) under the crosshair: where the view ray crosses the grass top (y 61).
// Looking nearly straight down from x 0, the view has a tiny x component, so the cell's x is 0 or -1.
int crosshairGrassZ(const SavedPlayer& player);

// --- The screen ---

struct Rect {
    int x0, y0, x1, y1; // x1 and y1 exclusive
    int area() const { return (x1 - x0) * (y1 - y0); }
};

struct Shot {
    Rect rect{0, 0, 0, 0};
    std::vector<uint32_t> pixels; // 0xRRGGBB, row by row
    bool valid() const { return !pixels.empty(); }
};

// The screen of the current DISPLAY inside `rect`, taken relative to (originX, originY) (a window's
// top left corner); invalid if the display or the image could not be had.
Shot grab(const Rect& rect, int originX = 0, int originY = 0);

// One 8-bit channel of a 0xRRGGBB pixel (shift 16 red, 8 green, 0 blue), and the sum of all three.
int channel(uint32_t rgb, int shift);
int brightness(uint32_t rgb);

// --- The game ---

struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
    bool operator==(const Geometry&) const = default;
};
std::string describe(const Geometry& g);

// One game process at a time in working directory `workDir` (which must already hold the assets link
// and the configuration). Killed (SIGKILL) on destruction, with mouse buttons 1 and 3 let go.
class GameProcess {
  public:
    explicit GameProcess(fs::path dir) : workDir(std::move(dir)) {}
    ~GameProcess();
    GameProcess(const GameProcess&) = delete;
    GameProcess& operator=(const GameProcess&) = delete;

    // Starts the game with `args` in the working directory, its output appended to GAME_LOG, with
    // Mesa's software OpenGL 4.6 and, in a sanitizer build, no leak check at exit (the software GL
    // driver's own allocations would show up as leaks and turn the exit code to 1; the game's code
    // is leak-checked by the unit tests and the game binary test).
    void launch(const std::vector<std::string>& args = {});
    // Whether the process still runs; notes its exit status once it has ended.
    bool alive();
    // The exit code once the process has ended by itself; -1 if a signal ended it; nothing if it has
    // not ended within `timeout`.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    void kill9();
    /// Sends `signal` to the running game (as the system does at a terminal's close or a shutdown).
    void sendSignal(int signal) const;

    // Everything every start in this directory wrote, and only what the latest start wrote.
    std::string log() const;
    std::string lastRunLog() const;

    // Waits for the game's window and notes its id in `window`; gives up early when the process ends.
    bool findWindow(std::chrono::milliseconds timeout);
    // Gives the window the keyboard focus until the X server reports it has it (the captured cursor
    // follows the focus).
    bool takeFocus(std::chrono::milliseconds timeout);
    Geometry geometry() const;
    // The screen inside `rect` in window coordinates, relative to `origin`.
    Shot grabWindow(const Rect& rect) const { return grab(rect, origin.x, origin.y); }
    // To the focused window: events sent to a window directly are marked synthetic, and key state
    // polling would not see them.
    void key(const std::string& name) const;
    void click(int x, int y) const;

    std::optional<SavedPlayer> player() const { return readPlayer(workDir); }
    bool waitSaves(int count, std::chrono::milliseconds timeout = 30s) const {
        return e2e::waitSaves(workDir, count, timeout);
    }
    int cellId(int x, int y, int z) const { return savedCellId(workDir, x, y, z); }
    // Waits until the saved player stands on the fresh world's grass (a fresh save falls from the start).
    bool waitLanded(std::chrono::milliseconds timeout) const;
    // Moves the pointer down in steps the screen edge cannot clip, an autosave after each, until the
    // saved pitch is at its limit of -89 degrees.
    bool lookStraightDown(std::chrono::milliseconds timeout) const;

    fs::path workDir;
    // Set before launch: variables set in the game's environment on top of this process's (one without
    // a value is removed), and whether a sanitizer build keeps its leak check at exit (the game binary
    // test keeps it, with the driver's allocations suppressed through LSAN_OPTIONS).
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    bool leakCheck = false;
    // The program launch starts, with any leading arguments (searched on PATH when it has no slash):
    // this build's game unless a test runs another one, e.g. {"wine", ".../quaderra.exe"}.
    std::vector<std::string> command{GAME_BINARY};
    std::string window;  // X window id, once found
    Geometry origin;     // set by the test once the window is placed
    std::string failure; // why findWindow or takeFocus gave up

  private:
    pid_t pid = -1;
    std::optional<int> exitStatus;
    size_t logStart = 0; // size of the log when the latest start began
};

} // namespace e2e
