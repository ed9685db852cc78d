// The dedicated server end to end, without any X server: `quaderra --server` started with DISPLAY unset in
// a scratch directory, headless joiners in this process (the session, the relay link and a streamer, as
// a game runs them) and the server's standard input as its console. Waits on the server's log and files.
// Writes the scratch directory only.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/stream/chunk_streamer.h"
#include "session/join_streaming.h"
#include "session/relay_link.h"
#include "session/session.h"
#include "support/game_session.h"
#include "world/block_registry.h"

namespace {

using namespace e2e;
using namespace session;

// `quaderra --server` in `dir`, its standard input a pipe of ours, its output appended to the log.
class ServerProcess {
  public:
    explicit ServerProcess(fs::path workDir) : dir(std::move(workDir)) {}
    ~ServerProcess() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (input >= 0) ::close(input);
    }
    bool start() {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[0], 0);
            ::close(fds[1]);
            const int log = ::open((dir / GAME_LOG).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(log, 1);
            ::dup2(log, 2);
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            ::unsetenv("DISPLAY"); // no X server at all
            ::unsetenv("WAYLAND_DISPLAY");
            ::execl(GAME_BINARY.c_str(), GAME_BINARY.c_str(), "--server", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[0]);
        if (input >= 0) ::close(input);
        input = fds[1];
        logStart = readFile(dir / GAME_LOG).size();
        return pid > 0;
    }
    // What this start wrote to the log so far.
    std::string log() const { return readFile(dir / GAME_LOG).substr(logStart); }
    bool said(const std::string& text, std::chrono::milliseconds timeout = 60s) const {
        return waitFor([&] { return log().find(text) != std::string::npos; }, timeout);
    }
    void type(const std::string& line) const {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(input, text.data(), text.size()), ssize_t(text.size()));
    }
    void signal(int number) const { ::kill(pid, number); }
    std::optional<int> waitExit(std::chrono::milliseconds timeout) {
        std::optional<int> code;
        waitFor(
            [&] {
                int status = 0;
                if (::waitpid(pid, &status, WNOHANG) != pid) return false;
                pid = -1;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
            },
            timeout);
        return code;
    }

  private:
    fs::path dir;
    pid_t pid = -1;
    int input = -1;
    size_t logStart = 0;
};

// A headless joiner: what a game runs to play in another's world, without the window.
struct Joiner {
    RelayLink link;
    world::World world;
    std::unique_ptr<JoinSession> session;
    std::unique_ptr<stream::ChunkStreamer> streamer;
    Pose pose;
    ~Joiner() { streamer.reset(); }

    bool join(uint16_t port, const std::string& name) {
        if (!link.connect("127.0.0.1", port)) return false;
        JoinConfig config;
        config.name = name;
        session = std::make_unique<JoinSession>(link, world, config);
        streamer = std::make_unique<stream::ChunkStreamer>(world, 1, nullptr, nullptr);
        streamer->setViewDistance(stream::MIN_VIEW_DISTANCE);
        connectStreaming(*session, *streamer);
        pose.name = name;
        return waitFor(
            [&] {
                step();
                return session->state() != JoinSession::State::Greeting;
            },
            60s, 20ms);
    }
    void step() {
        session->step(pose);
        if (session->state() == JoinSession::State::Playing)
            streamer->update(world::chunkAt(pose.position[0], pose.position[2]));
    }
    // Steps at the game's rate for `count` steps.
    void steps(int count) {
        for (int i = 0; i < count; ++i) {
            step();
            std::this_thread::sleep_for(50ms);
        }
    }
};

class DedicatedServer : public testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(GAME_BINARY)) GTEST_SKIP() << "game binary not built";
        world::BlockRegistry::instance().reset();
        world::BlockRegistry::instance().loadFromString(world::BUILTIN_BLOCK_TABLE);
        ASSERT_TRUE(dir.create("quaderra-server"));
    }

    // A server on a port of its own (a port found free may be taken before it binds: tried again).
    void startServer(ServerProcess& server) {
        for (int attempt = 1;; ++attempt) {
            if (port == 0 || attempt > 1) port = uint16_t(freeTcpPort());
            dir.writeConfig("server.port = " + std::to_string(port) + "\nsave.interval_seconds = 2\n");
            ASSERT_TRUE(server.start());
            ASSERT_TRUE(waitFor(
                [&] {
                    const std::string log = server.log();
                    return log.find("[server] Ready") != std::string::npos ||
                           log.find("Server could not be started") != std::string::npos;
                },
                120s))
                << server.log();
            if (server.log().find("[server] Ready") != std::string::npos) return;
            server.waitExit(30s);
            ASSERT_LT(attempt, 3) << server.log();
        }
    }

    ScratchDir dir;
    uint16_t port = 0;
};

TEST_F(DedicatedServer, HostsWithoutADisplayKeepsPlayersTakesChatAndCommandsAndStopsSaved) {
    ServerProcess server(dir.path());
    ASSERT_NO_FATAL_FAILURE(startServer(server));
    EXPECT_EQ(server.log().find("GLFW"), std::string::npos) << "no window system was touched";

    // Alba joins at the spawn, walks (flying, as the spawn is in the air) and says something.
    PlayerRecord carried{{0, 0, 0}, 0, 0, true, {}};
    for (int i = 0; i < 36; ++i)
        carried.slots.emplace_back(uint16_t(i % 4 == 0 ? 0 : 1 + i % 3),
                                   uint8_t(i % 4 == 0 ? 0 : 1 + i % 60));
    std::array<float, 3> leftAt{};
    {
        Joiner alba;
        ASSERT_TRUE(alba.join(port, "Alba")) << server.log();
        ASSERT_EQ(alba.session->state(), JoinSession::State::Playing) << alba.session->reason();
        ASSERT_TRUE(server.said("Player \"Alba\" joined"));
        const Welcome& w = alba.session->welcome();
        std::copy(w.spawn, w.spawn + 3, alba.pose.position);
        alba.pose.yaw = 37.5f;
        alba.pose.pitch = -20.0f;
        alba.session->keepRecord(carried);
        for (int i = 0; i < 40; ++i) {
            alba.pose.position[0] += 0.1f;
            alba.pose.position[2] -= 0.05f;
            alba.steps(1);
        }
        EXPECT_FALSE(alba.session->takeCorrection()) << "walking is no teleport";
        std::copy(alba.pose.position, alba.pose.position + 3, leftAt.begin());
        ASSERT_EQ(alba.session->say("Hallo Server"), ChatCode::None);
        // The joiner keeps playing while it waits: its link writes when it steps.
        auto playingUntil = [&](const std::string& text) {
            return waitFor(
                [&] {
                    alba.step();
                    return server.log().find(text) != std::string::npos;
                },
                60s, 20ms);
        };
        ASSERT_TRUE(playingUntil("[chat] <Alba> Hallo Server")) << server.log();
        // The console speaks with operator rights: the answer is on the server's output.
        server.type("/list");
        ASSERT_TRUE(playingUntil("Im Spiel (1): Alba")) << server.log();
        server.type("Willkommen!");
        ASSERT_TRUE(waitFor(
            [&] {
                alba.step();
                for (const ChatEntry& e : alba.session->takeChat())
                    if (e.kind == ChatEntry::Kind::Chat && e.text == "Willkommen!" && e.name == "Server")
                        return true;
                return false;
            },
            30s));
        // A second Alba is refused while the first plays.
        Joiner twin;
        ASSERT_TRUE(twin.join(port, "alba"));
        alba.step();
        EXPECT_EQ(twin.session->refusal(), Refusal::NameTaken);
        alba.steps(4);
        alba.session->farewell();
        alba.steps(2);
    }
    ASSERT_TRUE(server.said("Player \"Alba\" left")) << server.log();
    const fs::path record = dir.path() / "saves/default/players/alba.dat";
    ASSERT_TRUE(waitFor([&] { return fs::exists(record) && fs::file_size(record) == PLAYER_BYTES; }, 30s));

    // SIGTERM saves and ends with 0.
    server.signal(SIGTERM);
    ASSERT_EQ(server.waitExit(60s).value_or(-2), 0) << server.log();
    EXPECT_NE(server.log().find("Game saved."), std::string::npos) << server.log();
    EXPECT_TRUE(fs::exists(dir.path() / "saves/default/world.dat"));

    // A second server process on the same world: Alba comes back where she left, with her inventory.
    ServerProcess again(dir.path());
    ASSERT_NO_FATAL_FAILURE(startServer(again));
    {
        Joiner alba;
        ASSERT_TRUE(alba.join(port, "Alba")) << again.log();
        ASSERT_EQ(alba.session->state(), JoinSession::State::Playing) << alba.session->reason();
        const Welcome& w = alba.session->welcome();
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(w.spawn[i], leftAt[size_t(i)], 0.01f) << "axis " << i;
        std::optional<PlayerRecord> kept;
        ASSERT_TRUE(waitFor(
            [&] {
                alba.step();
                return bool(kept = alba.session->takeRecord());
            },
            30s));
        EXPECT_EQ(kept->slots, carried.slots) << "the inventory exactly";
        EXPECT_TRUE(kept->flying);
        EXPECT_NEAR(kept->yaw, 37.5f, 0.01f);
        EXPECT_NEAR(kept->pitch, -20.0f, 0.01f);
        // /stop from the console ends the server saved, with 0.
        // The joiner plays on meanwhile and hears the host stop.
        again.type("/stop");
        ASSERT_TRUE(waitFor(
            [&] {
                alba.step();
                return alba.session->state() == JoinSession::State::Disconnected;
            },
            60s, 20ms));
        ASSERT_EQ(again.waitExit(60s).value_or(-2), 0) << again.log();
        EXPECT_NE(again.log().find("Game saved."), std::string::npos);
        EXPECT_EQ(alba.session->endedBy(), Goodbye::Reason::Stopping) << alba.session->reason();
    }
}

} // namespace
