// The end-to-end session machinery declared in game_session.h: processes, files, xdotool and the screen.
// Test thread only; see the header for what it reads and writes.
#include "support/game_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <sstream>
#include <thread>

#include "save/chunk_codec.h"
#include "save/save_manager.h"
#include "world/chunk.h"

namespace e2e {

// Binds a throwaway socket to port 0 so that the kernel picks the port, then reads the choice back
// with getsockname. The socket is closed before returning, so the port was free at that moment but
// is not reserved. Gives 0 for text that is not a numeric IPv4 or IPv6 address, and when the
// socket or bind fails.
int freeTcpPort(const std::string& address) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // The address is parsed straight into its place in the zeroed storage; the port field stays
    // zero, which is what asks for any free port.
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof(sockaddr_in6);
    } else {
        return 0;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) == 0)
        port = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    ::close(fd);
    return port;
}

// A file that cannot be opened gives an empty string, so callers detect it with the same size
// check that catches a truncated file.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
             std::chrono::milliseconds every) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(every);
    }
    // One last look after the deadline: a condition that became true during the final sleep still
    // counts, and a zero timeout still tests once. The condition's own running time is not cut
    // short, so a slow one can overrun the timeout.
    return condition();
}

// Returns standard output without trailing newlines and spaces; inner line ends stay. The exit
// status is dropped, so a failed command shows only through what it printed.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        std::array<char, 256> buffer{};
        while (std::fgets(buffer.data(), int(buffer.size()), pipe)) out += buffer.data();
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::string xdo(const std::string& args) {
    return run("timeout 10 xdotool " + args);
}

// The key is released on timeout too; otherwise it would stay down in the X server and affect
// later steps.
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

// --- PrivateXServer ---

bool PrivateXServer::start(int width, int height) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        // Descriptors from pipe() stay open across exec, so the server can be told the write end
        // by number.
        std::string fd = std::to_string(fds[1]);
        std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        // -noreset: without it the server resets when its last client goes, and a game started in
        // that moment (a restart in the same test) cannot open the display.
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                 "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // Xvfb writes its display number and a line end once it accepts connections.
    std::string number;
    // The 30 seconds apply to each byte. If the server dies or cannot be started, the write end
    // closes everywhere, because the parent has closed its own copy, and read returns 0 instead of
    // waiting on.
    pollfd ready{fds[0], POLLIN, 0};
    while (::poll(&ready, 1, 30000) > 0) {
        char c = 0;
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    // The pid is kept on this path, so stop() can still end and reap the child.
    if (number.empty()) return false;
    // A reply of 99 becomes display ":99". Setting it in the test's own environment lets xdotool,
    // grab() and a later launched game all inherit it.
    display = ":" + number;
    ::setenv("DISPLAY", display.c_str(), 1);
    return true;
}

void PrivateXServer::stop() {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    // Makes a second stop() do nothing rather than signal a pid that may belong to another process
    // by then.
    pid = -1;
}

bool PrivateXServer::answers() const {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection) XCloseDisplay(connection);
    return connection != nullptr;
}

// --- ScratchDir ---

ScratchDir::~ScratchDir() {
    if (dir.empty()) return;
    std::error_code ec;
    // remove_all deletes the assets symlink itself and does not follow it, so the source tree's
    // assets stay.
    fs::remove_all(dir, ec);
}

bool ScratchDir::create(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so `pattern` holds the real path afterwards.
    // `dir` is set before the symlink is tried, so the destructor also cleans up after a failed
    // link.
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    dir = pattern;
    std::error_code ec;
    fs::create_directory_symlink(QUADERRA_SOURCE_DIR "/assets", dir / "assets", ec);
    return !ec;
}

void ScratchDir::writeConfig(const std::string& text) const {
    // New worlds here are flat unless `text` says otherwise (a later line wins): most tests look at
    // the designed ground around the start area.
    std::ofstream(dir / "quaderra.conf") << "world.generator = flat\n" << text;
}

// --- Save files ---

std::optional<SavedPlayer> readPlayer(const fs::path& dir) {
    // Layout: position at 0, front at 12, yaw at 24, pitch at 28, slot count at 32, then 36 slots
    // of three bytes from 36. The size check also rejects a missing file, which reads as empty.
    std::string bytes = readFile(dir / "saves/default/player.dat");
    if (bytes.size() != PLAYER_BYTES) return std::nullopt;
    SavedPlayer p{};
    std::memcpy(p.pos, bytes.data(), 12);
    std::memcpy(p.front, bytes.data() + 12, 12);
    std::memcpy(&p.yaw, bytes.data() + 24, 4);
    std::memcpy(&p.pitch, bytes.data() + 28, 4);
    for (size_t i = 0; i < 36; ++i) {
        uint16_t id;
        // Slot 2 starts at 36 + 6 = 42: its id is in bytes 42 and 43, its second value in 44.
        // Three-byte records leave ids unaligned, hence memcpy.
        std::memcpy(&id, bytes.data() + 36 + 3 * i, 2);
        p.slots[i] = {id, uint8_t(bytes[36 + 3 * i + 2])};
    }
    return p;
}

bool writePlayer(const fs::path& dir, const SavedPlayer& p) {
    std::string bytes(PLAYER_BYTES, '\0');
    std::memcpy(bytes.data(), p.pos, 12);
    std::memcpy(bytes.data() + 12, p.front, 12);
    std::memcpy(bytes.data() + 24, &p.yaw, 4);
    std::memcpy(bytes.data() + 28, &p.pitch, 4);
    const int32_t slots = 36;
    std::memcpy(bytes.data() + 32, &slots, 4);
    for (size_t i = 0; i < 36; ++i) {
        std::memcpy(bytes.data() + 36 + 3 * i, &p.slots[i].first, 2);
        bytes[36 + 3 * i + 2] = char(p.slots[i].second);
    }
    // The error is not looked at here: without the directory the file does not open, and the flush
    // below then reports false.
    std::error_code ec;
    fs::create_directories(dir / "saves/default", ec);
    std::ofstream out(dir / "saves/default/player.dat", std::ios::binary);
    out << bytes;
    return bool(out.flush());
}

// Derives the unit front vector from the angles so that the two agree in the saved file. Yaw 0
// looks along +x, yaw 90 along +z, and a negative pitch looks down. All slots stay zero.
SavedPlayer playerLooking(std::array<float, 3> eye, float yaw, float pitch) {
    SavedPlayer p{};
    const double yawRad = double(yaw) * 3.14159265358979 / 180.0;
    const double pitchRad = double(pitch) * 3.14159265358979 / 180.0;
    for (size_t i = 0; i < 3; ++i) p.pos[i] = eye[i];
    p.front[0] = float(std::cos(yawRad) * std::cos(pitchRad));
    p.front[1] = float(std::sin(pitchRad));
    p.front[2] = float(std::sin(yawRad) * std::cos(pitchRad));
    p.yaw = yaw;
    p.pitch = pitch;
    return p;
}

// Brings both stored forms to one raw layout: a file of exactly CHUNK_BYTES is taken as raw, a
// compressed one is decoded and encoded again. Anything else gives an empty string.
std::string chunkCells(const std::string& fileBytes) {
    if (fileBytes.size() == CHUNK_BYTES) return fileBytes;
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(fileBytes.data()),
                                         fileBytes.size());
    if (!save::looksCompressed(bytes)) return {};
    world::Chunk chunk(0, 0);
    if (!save::decodeCompressedChunk(bytes, chunk)) return {};
    const std::vector<uint8_t> raw = save::SaveManager::encodeChunk(chunk);
    return std::string(raw.begin(), raw.end());
}

namespace {
// The four bytes of a world cell in its chunk file under `dir`: id (two), light, state; empty when
// the file is missing or not whole.
std::string savedCellBytes(const fs::path& dir, int x, int y, int z) {
    // The shift rounds down, so negative coordinates work: x = -1 lies in chunk -1, and x & 15
    // makes it column 15 there.
    std::string bytes = chunkCells(readFile(
        dir / "saves/default/chunks" / (std::to_string(x >> 4) + "." + std::to_string(z >> 4) + ".chunk")));
    if (bytes.size() != CHUNK_BYTES) return {};
    // Cells run along x, then z, then y, four bytes each. For x = -1, y = 2, z = 18 the index is
    // 15 + 32 + 512 = 559, so the cell starts at byte 2236. y must lie within the chunk's height.
    return bytes.substr(size_t((x & 15) + 16 * (z & 15) + 256 * y) * 4, 4);
}
} // namespace

int savedCellId(const fs::path& dir, int x, int y, int z) {
    const std::string cell = savedCellBytes(dir, x, y, z);
    if (cell.empty()) return -1;
    // Low byte first: 0x2C, 0x01 gives 44 + 256 = 300. The uint8_t casts stop bytes above 127 from
    // turning negative.
    return int(uint8_t(cell[0])) | int(uint8_t(cell[1])) << 8;
}

int savedCellState(const fs::path& dir, int x, int y, int z) {
    const std::string cell = savedCellBytes(dir, x, y, z);
    return cell.empty() ? -1 : int(uint8_t(cell[3]));
}

// Counts changes of the file's modification time from the moment of the call; earlier saves do not
// count. If the file does not exist yet, its first appearance is one save. Saves that fall between
// two polls are seen as one.
bool waitSaves(const fs::path& dir, int count, std::chrono::milliseconds timeout) {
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

// Follows the view ray to the plane y = 61 and returns the z cell it hits. With eye y 63, front y
// -0.5, eye z 10.2 and front z 0.5, t is 4 and z is 12.2, so 12. The player must look down from
// above the plane; a level view would divide by zero.
int crosshairGrassZ(const SavedPlayer& player) {
    const float t = (61.0f - player.pos[1]) / player.front[1];
    return int(std::floor(player.pos[2] + t * player.front[2]));
}

// --- The screen ---

Shot grab(const Rect& rect, int originX, int originY) {
    // Stays empty when the display cannot be opened or no image comes back. The rectangle is
    // relative to the origin and excludes x1 and y1. It is read from the root window, so it must
    // lie on the screen.
    Shot shot;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return shot;
    if (XImage* image =
            XGetImage(display, DefaultRootWindow(display), originX + rect.x0, originY + rect.y0,
                      unsigned(rect.x1 - rect.x0), unsigned(rect.y1 - rect.y0), AllPlanes, ZPixmap)) {
        shot.rect = rect;
        shot.pixels.reserve(size_t(rect.area()));
        // Row by row from the top: the pixel at (x, y) within the rectangle is at y * width + x.
        for (int y = 0; y < rect.y1 - rect.y0; ++y)
            for (int x = 0; x < rect.x1 - rect.x0; ++x)
                shot.pixels.push_back(uint32_t(XGetPixel(image, x, y) & 0xFFFFFF));
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return shot;
}

int channel(uint32_t rgb, int shift) {
    // For 0x80B3FF, shift 8 gives 0xB3, which is 179.
    return int((rgb >> shift) & 255);
}

// The sum of three channels, 0 to 765, not their mean.
int brightness(uint32_t rgb) {
    return channel(rgb, 16) + channel(rgb, 8) + channel(rgb, 0);
}

// --- GameProcess ---

std::string describe(const Geometry& g) {
    return std::to_string(g.x) + "," + std::to_string(g.y) + " " + std::to_string(g.width) + "x" +
           std::to_string(g.height);
}

GameProcess::~GameProcess() {
    // The game goes first, then the buttons: their state belongs to the X server and would outlive
    // a test that ended with one held down.
    kill9();
    xdo("mouseup 1");
    xdo("mouseup 3");
}

void GameProcess::launch(const std::vector<std::string>& args) {
    std::error_code ec;
    auto size = fs::file_size(workDir / GAME_LOG, ec);
    // The log is opened for appending, so its size before the start marks where this run's output
    // begins; lastRunLog() cuts there.
    logStart = ec ? 0 : size_t(size);
    exitStatus.reset();
    pid = ::fork();
    if (pid == 0) {
        // Must come before the log is opened, since GAME_LOG is relative to the work directory.
        // Failures in the child appear to the parent only as exit codes 126 and 127.
        if (::chdir(workDir.c_str()) != 0) ::_exit(126);
        int log = ::open(GAME_LOG, O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::setenv("MESA_GL_VERSION_OVERRIDE", "4.6", 1);
        ::setenv("MESA_GLSL_VERSION_OVERRIDE", "460", 1);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        // Silent playback needing no sound server, so a run does not depend on the machine's sound
        // system (a test that means to hear the system device sets it in `environment`).
        ::setenv("QUADERRA_AUDIO_BACKEND", "null", 1);
        // Appends to options already set: "a=1" becomes "a=1:detect_leaks=0".
        if (!leakCheck) {
            const char* asan = std::getenv("ASAN_OPTIONS");
            std::string options =
                std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
            ::setenv("ASAN_OPTIONS", options.c_str(), 1);
        }
        // Applied last, so a test can override each setting made above; an entry without a value
        // removes the variable.
        for (const auto& [name, value] : environment) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        // The pointers refer to strings in `command` and `args`, which stay alive until exec
        // replaces the process. The arguments follow the whole command, so it may begin with a
        // wrapper program.
        std::vector<char*> argv;
        for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        if (!argv.front()) ::_exit(127);
        ::execvp(argv.front(), argv.data());
        ::_exit(127);
    }
}

bool GameProcess::alive() {
    if (pid <= 0) return false;
    int status = 0;
    // Without blocking, this also reaps an ended child and keeps its status for waitExit().
    // Clearing the pid then keeps later signals from reaching a reused one.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
        exitStatus = status;
        pid = -1;
        return false;
    }
    return true;
}

// No value means still running at the timeout. Otherwise it is the exit code, or -1 when a signal
// ended the game or no status was recorded, as after kill9().
std::optional<int> GameProcess::waitExit(std::chrono::milliseconds timeout) {
    if (!waitFor([&] { return !alive(); }, timeout)) return std::nullopt;
    if (exitStatus && WIFEXITED(*exitStatus)) return WEXITSTATUS(*exitStatus);
    return -1;
}

void GameProcess::sendSignal(int signal) const {
    if (pid > 0) ::kill(pid, signal);
}

void GameProcess::kill9() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

std::string GameProcess::log() const {
    return readFile(workDir / GAME_LOG);
}

std::string GameProcess::lastRunLog() const {
    std::string all = log();
    return logStart < all.size() ? all.substr(logStart) : std::string();
}

bool GameProcess::findWindow(std::chrono::milliseconds timeout) {
    if (!waitFor(
            [&] {
                if (!alive()) return true; // no use waiting for a window that cannot come
                window = xdo("search --name '^QUADERRA$'");
                // The search may print several window ids, one per line; the first is used.
                if (size_t end = window.find('\n'); end != std::string::npos) window.resize(end);
                return !window.empty();
            },
            timeout, 200ms) ||
        !alive()) {
        // The wait also ends early when the game dies, so liveness is asked again to tell the two
        // failures apart.
        failure = alive() ? "no game window" : "the game ended during start-up";
        return false;
    }
    return true;
}

bool GameProcess::takeFocus(std::chrono::milliseconds timeout) {
    if (!waitFor(
            [&] {
                // Asked again on each round, because a single request may come before the window
                // can take the focus. Needs the id that findWindow() stored.
                xdo("windowfocus " + window);
                return xdo("getwindowfocus") == window;
            },
            timeout, 200ms)) {
        failure = "the window did not take the focus";
        return false;
    }
    return true;
}

Geometry GameProcess::geometry() const {
    std::string out = xdo("getwindowgeometry --shell " + window);
    auto value = [&](const std::string& name) {
        // The leading newline keeps "X=" from matching inside another name. The + 2 skips that
        // newline and the equals sign; a value not found becomes -1.
        size_t at = out.find("\n" + name + "=");
        return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + name.size() + 2);
    };
    return {value("X"), value("Y"), value("WIDTH"), value("HEIGHT")};
}

void GameProcess::key(const std::string& name) const {
    xdo("key --clearmodifiers " + name);
}

void GameProcess::click(int x, int y) const {
    xdo("mousemove --sync --window " + window + " " + std::to_string(x) + " " + std::to_string(y));
    xdo("click 1");
}

bool GameProcess::waitLanded(std::chrono::milliseconds timeout) const {
    return waitFor(
        [&] {
            // Judged from the saved position, so landing is noticed only once a save has recorded
            // it.
            auto p = player();
            return p && std::fabs(p->pos[1] - REST_EYE_Y) < 1e-4f;
        },
        timeout);
}

bool GameProcess::lookStraightDown(std::chrono::milliseconds timeout) const {
    return waitFor(
        [&] {
            xdo("mousemove_relative -- 0 250");
            // Waits for a save made after the mouse move, so the pitch read next is not the old
            // one. A round can therefore outlast `timeout` by this wait.
            waitSaves(1, 10s);
            auto p = player();
            // An exact comparison: the loop goes on pushing the view down until the saved pitch is
            // -89 itself.
            return p && p->pitch == -89.0f;
        },
        timeout);
}

} // namespace e2e
