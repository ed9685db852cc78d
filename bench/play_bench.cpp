// Playing together over a loopback relay, all in this process: how long a host's edit takes to reach a
// joiner (the joiner polling at the fixed-step rate or continuously), the bytes a walking joiner costs,
// and the host's per-step work with eight joiners walking, its chunk answers compressed on a worker or,
// the plain form, on its own thread. The host streams its world around every player and the joiners
// stream theirs from the host, as the game does. Reads and writes loopback sockets only.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "core/net/game_server.h"
#include "core/net/net_test_support.h"
#include "core/stream/chunk_streamer.h"
#include "session/join_streaming.h"
#include "session/relay_link.h"
#include "session/session.h"
#include "world/block_registry.h"
#include "world/chunk_stream.h"

namespace {

using namespace session;
using Clock = std::chrono::steady_clock;
constexpr auto FIXED_STEP = std::chrono::milliseconds(50);

// CPU time of the calling thread: the work itself, without the time the machine's other programs took.
double threadCpuMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

world::ChunkKey chunkAt(const Pose& pose) {
    return {world::chunkCoord(int32_t(std::floor(pose.position[0]))),
            world::chunkCoord(int32_t(std::floor(pose.position[2])))};
}

struct Game {
    RelayLink link;
    world::World world;
    std::unique_ptr<JoinSession> session;
    std::unique_ptr<stream::ChunkStreamer> streamer; // after the session it asks through
    ~Game() { streamer.reset(); }
};

// A relay, a host with the start area streaming around every player, and `joiners` joiners streaming
// from it, all admitted.
struct Table {
    explicit Table(size_t joiners, int viewDistance = stream::DEFAULT_VIEW_DISTANCE, size_t packThreads = 1,
                   bool threaded = false, std::string passphrase = "", bool movement = false)
        : view(viewDistance), secret(std::move(passphrase)), checkMovement(movement) {
        spdlog::set_level(spdlog::level::warn);
        world::BlockRegistry::instance().reset();
        world::BlockRegistry::instance().loadFromString(world::BUILTIN_BLOCK_TABLE);
        core::ServerLimits limits;
        limits.admission = !secret.empty();
        server = std::make_unique<core::GameServer>(uint16_t(0), limits);
        hostLink = std::make_unique<core::HostLink>(*server);
        // As the game hosts: frames forwarded as they arrive (else polled in every step, as designed).
        if (threaded) server->startThread();
        hostWorld.generateStartArea();
        hostStreamer = std::make_unique<stream::ChunkStreamer>(
            hostWorld, 2,
            [](int32_t, int32_t, world::Chunk& chunk) {
                world::generateFlatChunk(chunk);
                return false;
            },
            [](int32_t, int32_t, const world::Chunk&) { return true; }); // the host's saves: not kept here
        hostStreamer->setViewDistance(viewDistance);
        hostStreamer->replaceStartAreaRim(world::WorldGenerator::flat());
        // As in the game: light or an edit that reaches a chunk before it streamed in makes it first.
        hostWorld.setChunkIo({[this](int32_t cx, int32_t cz, world::Chunk& chunk) {
                                  return hostStreamer->loadNow(cx, cz, chunk);
                              },
                              nullptr, [](int32_t, int32_t) { return true; }});
        HostConfig hc;
        hc.viewDistance = viewDistance;
        hc.packThreads = packThreads;
        hc.secret = secret;
        hc.checkMovement = checkMovement;
        hostSession = std::make_unique<HostSession>(*hostLink, hostWorld, hc);
        for (size_t i = 0; i < joiners; ++i) addJoiner(Pose{{8.5f, 62.62f, 8.5f + float(i)}, 0, 0, ""});
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            stepAll();
            bool all = true;
            for (auto& g : games) all = all && g->session->state() == JoinSession::State::Playing;
            if (all) break;
        }
    }
    size_t addJoiner(Pose pose) {
        games.push_back(std::make_unique<Game>());
        Game& g = *games.back();
        g.link.connect("127.0.0.1", server->port());
        JoinConfig jc;
        jc.secret = secret;
        jc.name = "j";
        jc.name += std::to_string(games.size() - 1);
        g.session = std::make_unique<JoinSession>(g.link, g.world, jc);
        g.streamer = std::make_unique<stream::ChunkStreamer>(g.world, 1, nullptr, nullptr);
        g.streamer->setViewDistance(view);
        connectStreaming(*g.session, *g.streamer);
        pose.name = jc.name;
        poses.push_back(pose);
        return games.size() - 1;
    }
    ~Table() {
        games.clear();
        hostSession.reset();
        hostStreamer.reset();
    }
    // The host's work of one fixed step: the relay, the tick, the session, the world around everyone.
    // Each part's milliseconds go to `parts` when given (relay, tick, session, streaming).
    void stepHost(std::array<std::vector<double>, 4>* parts = nullptr) {
        auto t = Clock::now();
        auto lap = [&](size_t part) {
            const auto now = Clock::now();
            if (parts) (*parts)[part].push_back(std::chrono::duration<double, std::milli>(now - t).count());
            t = now;
        };
        server->poll();
        lap(0);
        tickRecording(hostWorld, tickWrites);
        hostSession->noteWrites(tickWrites);
        lap(1);
        hostSession->step(hostPose, 0.5f);
        lap(2);
        std::vector<world::ChunkKey> centres{chunkAt(hostPose)};
        for (world::ChunkKey k : hostSession->playerChunks()) centres.push_back(k);
        hostStreamer->update(centres);
        lap(3);
    }
    void stepJoiner(size_t i) {
        server->poll();
        games[i]->session->step(poses[i]);
        games[i]->streamer->update(chunkAt(poses[i]));
    }
    void stepAll() {
        stepHost();
        for (size_t i = 0; i < games.size(); ++i) stepJoiner(i);
    }
    bool areaLoaded(size_t i) const {
        return games[i]->streamer->areaLoaded(chunkAt(poses[i]), games[i]->streamer->viewDistance() + 1);
    }

    int view;
    std::string secret;
    bool checkMovement; // the joiners stand where the benchmark puts them unless it asks for the checks
    std::unique_ptr<core::GameServer> server;
    std::unique_ptr<core::HostLink> hostLink;
    world::World hostWorld;
    std::unique_ptr<stream::ChunkStreamer> hostStreamer;
    std::unique_ptr<HostSession> hostSession;
    std::vector<world::CellWrite> tickWrites;
    Pose hostPose{{0.5f, 62.62f, 0.5f}, 0, 0, "host"};
    std::vector<std::unique_ptr<Game>> games;
    std::vector<Pose> poses;
};

// Host edit → joiner applies it: the host changes a cell at a random moment of its step, announces it
// at its next fixed step; the joiner reads at its own fixed steps (poll_20hz) or, between them, as fast
// as it can.
void editLatency(benchmark::State& state) {
    const bool poll20Hz = state.range(0) != 0;
    Table table(1);
    JoinSession& joiner = *table.games[0]->session;
    joiner.recordChanges(true);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!table.areaLoaded(0) && Clock::now() < deadline) { // the view first
        table.stepAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<double> latencies;
    uint32_t seed = 12345;
    for (auto _ : state) {
        auto nextHost = Clock::now() + FIXED_STEP;
        auto nextJoin = Clock::now() + FIXED_STEP / 3; // its own phase
        for (int edit = 0; edit < 60; ++edit) {
            seed = seed * 1103515245u + 12345u;
            const auto at = Clock::now() + std::chrono::microseconds(seed % 50000);
            while (Clock::now() < at) {
                const auto now = Clock::now();
                table.server->poll();
                if (now >= nextHost) {
                    table.stepHost();
                    nextHost += FIXED_STEP;
                }
                if (now >= nextJoin) {
                    table.stepJoiner(0);
                    nextJoin += FIXED_STEP;
                } else if (!poll20Hz) {
                    joiner.receive();
                }
            }
            const size_t before = joiner.appliedChanges().size();
            const auto t0 = Clock::now();
            const int32_t x = edit % 16, z = (edit / 16) % 16;
            const world::Block block{uint16_t(edit % 2 ? 1 : 3), 0, 0};
            table.hostWorld.setBlock(x, 61, z, block);
            table.hostSession->noteChange(x, 61, z, block);
            while (joiner.appliedChanges().size() == before) {
                const auto now = Clock::now();
                if (now >= nextHost) {
                    table.stepHost();
                    nextHost += FIXED_STEP;
                }
                table.server->poll();
                if (now >= nextJoin) {
                    table.stepJoiner(0); // its fixed step: pose, requests, and what has arrived
                    nextJoin += FIXED_STEP;
                } else if (!poll20Hz) {
                    joiner.receive(); // reading between its steps, as fast as the loop turns
                }
                if (now - t0 > std::chrono::seconds(5)) {
                    state.SkipWithError("an announcement did not arrive within 5 s");
                    return;
                }
            }
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
}

// A joiner walking along +x for 20 s at the real 20 Hz: what it receives and sends per second (chunk data
// for the new columns, the host's poses and pings, its own poses and requests), with the game's view
// distance.
void walkingBytes(benchmark::State& state) {
    const float speed = float(state.range(0)) / 10.0f;
    const int seconds = 20;
    double bytesPerSecond = 0, chunksPerSecond = 0;
    for (auto _ : state) {
        Table table(1);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!table.areaLoaded(0) && Clock::now() < deadline) { // the view first
            table.stepAll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const uint64_t start = table.games[0]->link.bytesReceived() + table.games[0]->link.bytesSent();
        const size_t chunksBefore = table.games[0]->session->chunksReceived();
        auto next = Clock::now();
        for (int s = 0; s < 20 * seconds; ++s) {
            table.poses[0].position[0] += speed / 20.0f;
            table.stepAll();
            next += FIXED_STEP;
            std::this_thread::sleep_until(next);
        }
        const uint64_t end = table.games[0]->link.bytesReceived() + table.games[0]->link.bytesSent();
        bytesPerSecond = double(end - start) / double(seconds);
        chunksPerSecond = double(table.games[0]->session->chunksReceived() - chunksBefore) / double(seconds);
    }
    state.counters["bytes_per_s"] = bytesPerSecond;
    state.counters["chunks_per_s"] = chunksPerSecond;
}

// The host's work in each fixed step (relay poll, tick, host session, streaming around every player),
// as wall time (p50_ms, p99_ms: what a frame waits, the machine's other load included) and as the
// thread's CPU time (cpu_*: the work alone),
// with eight joiners walking east at 4.3 blocks/s side by side, two chunks apart, each building a block
// every quarter second, at the real 20 Hz for `seconds`. pack_threads 0 is the plain form: every chunk
// answer compressed on the host's own thread as it is copied.
void hostStepWithEightJoiners(benchmark::State& state) {
    const int seconds = int(state.range(0));
    const size_t packThreads = size_t(state.range(1));
    std::vector<double> work, cpu;
    std::array<std::vector<double>, 4> parts;
    double joinerBytesPerSecond = 0, chunksPerSecond = 0;
    size_t loadedChunks = 0;
    for (auto _ : state) {
        Table table(8, stream::DEFAULT_VIEW_DISTANCE, packThreads);
        for (size_t i = 0; i < 8; ++i) table.poses[i].position[2] = 8.5f + 32.0f * float(i);
        uint64_t bytesBefore = 0;
        for (const auto& g : table.games) bytesBefore += g->link.bytesReceived();
        const uint64_t servedBefore = table.hostSession->chunksServed();
        auto next = Clock::now();
        for (int s = 0; s < 20 * seconds; ++s) {
            for (size_t i = 0; i < 8; ++i) {
                table.poses[i].position[0] = 8.5f + 4.3f * float(s) / 20.0f;
                if (s % 5 == int(i % 5))
                    table.games[i]->session->requestEdit({int32_t(std::floor(table.poses[i].position[0])), 61,
                                                          int32_t(std::floor(table.poses[i].position[2])) + 2,
                                                          1, 0});
                table.stepJoiner(i);
            }
            const auto t0 = Clock::now();
            const double c0 = threadCpuMilliseconds();
            table.hostSession->noteChange(s % 16, 62, -4, world::Block{1, 0, 0});
            table.stepHost(&parts);
            work.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            cpu.push_back(threadCpuMilliseconds() - c0);
            next += FIXED_STEP;
            std::this_thread::sleep_until(next);
        }
        uint64_t bytesAfter = 0;
        for (const auto& g : table.games) bytesAfter += g->link.bytesReceived();
        joinerBytesPerSecond = double(bytesAfter - bytesBefore) / 8.0 / double(seconds);
        chunksPerSecond = double(table.hostSession->chunksServed() - servedBefore) / double(seconds);
        loadedChunks = table.hostWorld.chunks().size();
    }
    state.counters["p50_ms"] = percentile(work, 0.5);
    state.counters["p99_ms"] = percentile(work, 0.99);
    state.counters["max_ms"] = percentile(work, 1.0);
    state.counters["cpu_p50_ms"] = percentile(cpu, 0.5);
    state.counters["cpu_p99_ms"] = percentile(cpu, 0.99);
    const char* names[] = {"relay", "tick", "session", "streaming"};
    for (size_t i = 0; i < parts.size(); ++i)
        state.counters[std::string(names[i]) + "_p99_ms"] = percentile(parts[i], 0.99);
    state.counters["received_bytes_per_s_per_joiner"] = joinerBytesPerSecond;
    state.counters["chunks_served_per_s"] = chunksPerSecond;
    state.counters["host_chunks_loaded"] = double(loadedChunks);
}

// --- Play at scale ---

// What one run of `players` joiners walking and building reports.
struct ScaleFigures {
    std::vector<double> roundTrips;  // ms from a joiner's edit request until the next joiner applied it
    std::vector<double> hostStepCpu; // ms of the host thread's CPU per fixed step (tick, session, streaming)
    std::array<std::vector<double>, 4>
        hostParts;                    // wall ms of the step's parts (relay, tick, session, streaming)
    double downloadPerJoiner = 0;     // bytes per second a joiner receives
    double newJoinerViewSeconds = -1; // a joiner arriving while the others play, until its view is loaded
    size_t stillPlaying = 0;          // joiners playing at the end
};

// Strangers without the passphrase on the same relay, until `stop`: a dozen holding connections (opened
// again when closed), one flooding the host with big frames, one sending a replay of garbage to everyone.
void strangersAttack(uint16_t port, const std::atomic<bool>& stop) {
    std::vector<std::unique_ptr<RelayLink>> links(14);
    const std::vector<uint8_t> big(64 << 10, 0xAB), junk(200, 0x5A);
    while (!stop) {
        for (size_t i = 0; i < links.size(); ++i) {
            if (!links[i] || !links[i]->linkUp()) {
                links[i] = std::make_unique<RelayLink>();
                links[i]->connect("127.0.0.1", port);
            }
            if (i == 0) links[i]->send(core::HOST_PEER, uint32_t(MessageType::BlockEdit), big);
            if (i == 1) links[i]->send(core::EVERY_PEER, uint32_t(MessageType::BlockEdit), junk);
            links[i]->poll([](const core::LinkFrame&) {});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// `seconds` of play as separate games would have it: every joiner runs its own loop on a thread of its
// own (walking east at 4.3 blocks/s, side by side two chunks apart, asking for 4 edits a second, a block
// set beside it, stepping at 20 Hz and reading what arrived every 16 ms frame); the host runs the same
// loop on this thread, and the relay forwards on its own. Each edit's round trip ends when the next
// joiner (by index) applies the host's announcement. With `newcomer`, one more joiner arrives half way at
// the spawn and its full view is timed. (A joiner hears only of the chunks it holds: the last one's edits
// are timed at the one before it.)
ScaleFigures playAtScale(size_t players, int seconds, bool newcomer, const std::string& secret = "",
                         bool strangers = false) {
    using Cell = std::tuple<int32_t, int32_t, int32_t, uint16_t>;
    ScaleFigures out;
    Table table(players, stream::DEFAULT_VIEW_DISTANCE, 2, true, secret);
    table.games.reserve(players + 1); // the newcomer's place: nobody's element moves while threads run
    table.poses.reserve(players + 1);
    for (size_t i = 0; i < players; ++i) table.poses[i].position[2] = 8.5f + 32.0f * float(i);
    for (auto& g : table.games) g->session->recordChanges(true);
    const auto loaded = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < loaded) { // everyone's view first
        table.stepAll();
        bool all = true;
        for (size_t i = 0; i < players; ++i) all = all && table.areaLoaded(i);
        if (all) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::mutex editsMutex;                                           // guards waiting and out.roundTrips
    std::vector<std::map<Cell, Clock::time_point>> waiting(players); // by the joiner that is to see it
    uint64_t bytesBefore = 0;
    for (size_t i = 0; i < players; ++i) bytesBefore += table.games[i]->link.bytesReceived();
    std::atomic<bool> stop{false};
    const auto start = Clock::now();
    Clock::time_point arrivedAt; // set before the newcomer's thread starts
    auto joinerLoop = [&](size_t i, bool walks) {
        JoinSession& session = *table.games[i]->session;
        size_t seen = 0;
        auto nextStep = Clock::now(), nextFrame = nextStep;
        for (int step = 0; !stop;) {
            const auto now = Clock::now();
            if (now >= nextStep) {
                Pose& pose = table.poses[i];
                if (walks) {
                    pose.position[0] = 8.5f + 4.3f * float(step) / 20.0f;
                    if (step % 5 == int(i % 5)) {
                        const int32_t x = int32_t(std::floor(pose.position[0]));
                        const int32_t z = int32_t(std::floor(pose.position[2])) + 2;
                        const uint16_t id = uint16_t(step % 2 ? 1 : 3);
                        session.requestEdit({x, 61, z, id, 0});
                        std::lock_guard<std::mutex> lock(editsMutex);
                        waiting[i + 1 < players ? i + 1 : i - 1][{x, 61, z, id}] = now;
                    }
                }
                table.stepJoiner(i);
                nextStep += FIXED_STEP;
                ++step;
                if (!walks && table.areaLoaded(i)) {
                    std::lock_guard<std::mutex> lock(editsMutex);
                    if (out.newJoinerViewSeconds < 0)
                        out.newJoinerViewSeconds =
                            std::chrono::duration<double>(Clock::now() - arrivedAt).count();
                }
            }
            if (now >= nextFrame) {
                session.receive();
                nextFrame += std::chrono::microseconds(16667);
            }
            const auto& applied = session.appliedChanges();
            if (walks && seen < applied.size()) {
                const auto received = Clock::now();
                std::lock_guard<std::mutex> lock(editsMutex);
                for (; seen < applied.size(); ++seen) {
                    const BlockChange& c = applied[seen].second;
                    auto it = waiting[i].find({c.x, c.y, c.z, c.id});
                    if (it == waiting[i].end()) continue;
                    out.roundTrips.push_back(
                        std::chrono::duration<double, std::milli>(received - it->second).count());
                    waiting[i].erase(it);
                }
            }
            std::this_thread::sleep_until(std::min(nextStep, nextFrame));
        }
    };
    std::vector<std::thread> threads;
    for (size_t i = 0; i < players; ++i) threads.emplace_back(joinerLoop, i, true);
    if (strangers) threads.emplace_back([&] { strangersAttack(table.server->port(), stop); });
    auto nextStep = start, nextFrame = start;
    std::optional<size_t> arrival;
    for (int step = 0; step < 20 * seconds;) {
        const auto now = Clock::now();
        if (now >= nextStep) {
            const double c0 = threadCpuMilliseconds();
            table.stepHost(&out.hostParts);
            out.hostStepCpu.push_back(threadCpuMilliseconds() - c0);
            nextStep += FIXED_STEP;
            ++step;
            if (newcomer && step == 20 * seconds / 2) {
                arrival = table.addJoiner(Pose{{8.5f, 62.62f, 8.5f}, 0, 0, ""});
                arrivedAt = Clock::now();
                threads.emplace_back(joinerLoop, *arrival, false);
            }
        }
        if (now >= nextFrame) {
            table.hostSession->receive();
            nextFrame += std::chrono::microseconds(16667);
        }
        std::this_thread::sleep_until(std::min(nextStep, nextFrame));
    }
    stop = true;
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < players; ++i)
        out.stillPlaying += table.games[i]->session->state() == JoinSession::State::Playing ? 1 : 0;
    uint64_t bytesAfter = 0;
    for (size_t i = 0; i < players; ++i) bytesAfter += table.games[i]->link.bytesReceived();
    out.downloadPerJoiner = double(bytesAfter - bytesBefore) / double(players) /
                            std::chrono::duration<double>(Clock::now() - start).count();
    return out;
}

// The bars of play at scale, 2 and 16 joiners in the same run: the edit round trip at 16, the download per
// joiner at 16 against 2, the host's step CPU at 16, and a newcomer's full view (view distance 8) while
// 16 others play.
void playTogetherAtScale(benchmark::State& state) {
    const int seconds = int(state.range(0));
    ScaleFigures two, sixteen;
    for (auto _ : state) {
        two = playAtScale(2, seconds, false);
        sixteen = playAtScale(16, seconds, true);
    }
    state.counters["round_trip_p50_ms"] = percentile(sixteen.roundTrips, 0.5);
    state.counters["round_trip_p99_ms"] = percentile(sixteen.roundTrips, 0.99);
    state.counters["round_trips"] = double(sixteen.roundTrips.size());
    state.counters["host_step_cpu_p99_ms"] = percentile(sixteen.hostStepCpu, 0.99);
    state.counters["download_per_joiner_2_Bps"] = two.downloadPerJoiner;
    state.counters["download_per_joiner_16_Bps"] = sixteen.downloadPerJoiner;
    state.counters["download_16_over_2"] = sixteen.downloadPerJoiner / two.downloadPerJoiner;
    state.counters["round_trip_p50_ms_at_2"] = percentile(two.roundTrips, 0.5);
    state.counters["newcomer_full_view_s"] = sixteen.newJoinerViewSeconds;
    const char* names[] = {"relay", "tick", "session", "streaming"};
    for (size_t i = 0; i < sixteen.hostParts.size(); ++i)
        state.counters[std::string("host_") + names[i] + "_p99_ms"] = percentile(sixteen.hostParts[i], 0.99);
}

// With a passphrase: the round trip of 8 joiners playing, alone on the relay and with strangers at it,
// in the same run.
void playTogetherUnderAttack(benchmark::State& state) {
    const int seconds = int(state.range(0));
    ScaleFigures calm, attacked;
    for (auto _ : state) {
        calm = playAtScale(8, seconds, false, "shared words");
        attacked = playAtScale(8, seconds, false, "shared words", true);
    }
    state.counters["round_trip_p50_ms"] = percentile(calm.roundTrips, 0.5);
    state.counters["round_trip_p99_ms"] = percentile(calm.roundTrips, 0.99);
    state.counters["attacked_round_trip_p50_ms"] = percentile(attacked.roundTrips, 0.5);
    state.counters["attacked_round_trip_p99_ms"] = percentile(attacked.roundTrips, 0.99);
    state.counters["attacked_still_playing"] = double(attacked.stillPlaying);
}

// The host's step with 4 joiners walking, calm and under a chat flood, in the same run: for `seconds`
// calm, then for `seconds` while one joiner sends 1,000 chat lines (100 a step for the first 10 steps).
// The rate limit drops what is beyond it; the flood costs the host the reading, no more.
void hostStepUnderChatFlood(benchmark::State& state) {
    const int seconds = int(state.range(0));
    std::vector<double> calm, flood;
    uint64_t dropped = 0;
    for (auto _ : state) {
        Table table(4);
        for (size_t i = 0; i < 4; ++i) table.poses[i].position[2] = 8.5f + 32.0f * float(i);
        const auto loaded = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < loaded) {
            table.stepAll();
            bool all = true;
            for (size_t i = 0; i < 4; ++i) all = all && table.areaLoaded(i);
            if (all) break;
        }
        auto next = Clock::now();
        for (int phase = 0; phase < 2; ++phase) {
            for (int s = 0; s < 20 * seconds; ++s) {
                for (size_t i = 0; i < 4; ++i) {
                    table.poses[i].position[0] = 8.5f + 4.3f * float(s) / 20.0f;
                    if (phase == 1 && i == 0 && s < 10)
                        for (int line = 0; line < 100; ++line)
                            table.games[0]->session->say("flood " + std::to_string(s * 100 + line));
                    table.stepJoiner(i);
                }
                const double c0 = threadCpuMilliseconds();
                table.stepHost();
                (phase == 0 ? calm : flood).push_back(threadCpuMilliseconds() - c0);
                next += FIXED_STEP;
                std::this_thread::sleep_until(next);
            }
        }
        dropped = table.hostSession->chatDropped();
    }
    state.counters["calm_cpu_p99_ms"] = percentile(calm, 0.99);
    state.counters["flood_cpu_p99_ms"] = percentile(flood, 0.99);
    state.counters["flood_over_calm_p99"] = percentile(flood, 0.99) / std::max(1e-6, percentile(calm, 0.99));
    state.counters["calm_cpu_p50_ms"] = percentile(calm, 0.5);
    state.counters["flood_cpu_p50_ms"] = percentile(flood, 0.5);
    state.counters["lines_dropped"] = double(dropped);
}

// `quaderra --server` (the program itself, in a scratch folder) with 8 headless joiners walking east at
// 4.3 blocks/s, two chunks apart, each asking for 4 edits a second, for `seconds`. The server logs its
// figures (the step's work, players, chunks, resident memory) once a minute and when it stops; they are
// printed here, and the joiners' view of it is counted.
void dedicatedServerWithEightJoiners(benchmark::State& state) {
    const int seconds = int(state.range(0));
    const std::string binary = QUADERRA_BINARY_DIR "/src/core/quaderra";
    std::string figures;
    size_t playing = 0, corrections = 0, changes = 0;
    for (auto _ : state) {
        char pattern[] = "/tmp/quaderra-server-bench-XXXXXX";
        const std::string dir = ::mkdtemp(pattern);
        const uint16_t port = nettest::unusedPort();
        { std::ofstream(dir + "/quaderra.conf") << "server.port = " << port << "\nworld.generator = flat\n"; }
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int log = ::open((dir + "/server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(log, 1);
            ::dup2(log, 2);
            const int nothing = ::open("/dev/null", O_RDONLY);
            ::dup2(nothing, 0);
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            ::unsetenv("DISPLAY");
            ::execl(binary.c_str(), binary.c_str(), "--server", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        auto log = [&] {
            std::ifstream in(dir + "/server.log");
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        const auto ready = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < ready && log().find("[server] Ready") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::vector<std::unique_ptr<Game>> games;
        std::vector<Pose> poses;
        for (size_t i = 0; i < 8; ++i) {
            games.push_back(std::make_unique<Game>());
            Game& g = *games.back();
            g.link.connect("127.0.0.1", port);
            JoinConfig jc;
            jc.name = "walker" + std::to_string(i);
            g.session = std::make_unique<JoinSession>(g.link, g.world, jc);
            g.streamer = std::make_unique<stream::ChunkStreamer>(g.world, 1, nullptr, nullptr);
            g.streamer->setViewDistance(stream::DEFAULT_VIEW_DISTANCE);
            connectStreaming(*g.session, *g.streamer);
            g.session->recordChanges(true);
            poses.push_back(Pose{{0, 80, 0}, 0, 0, jc.name});
        }
        std::vector<bool> placed(8, false);
        auto next = Clock::now();
        const auto end = Clock::now() + std::chrono::seconds(seconds + 10);
        for (int step = 0; Clock::now() < end; ++step) {
            for (size_t i = 0; i < 8; ++i) {
                Game& g = *games[i];
                Pose& pose = poses[i];
                if (g.session->state() == JoinSession::State::Playing) {
                    if (!placed[i]) { // from the spawn the server gave, out to its own lane over 10 s
                        std::copy(g.session->welcome().spawn, g.session->welcome().spawn + 3, pose.position);
                        placed[i] = true;
                    }
                    if (const std::optional<Correction> c = g.session->takeCorrection()) {
                        ++corrections;
                        std::copy(c->position, c->position + 3, pose.position);
                    }
                    if (pose.position[2] < 32.0f * float(i)) pose.position[2] += 3.2f * 0.05f * 2.0f;
                    pose.position[0] += 4.3f * 0.05f;
                    if (step % 5 == int(i % 5))
                        g.session->requestEdit(
                            {int32_t(std::floor(pose.position[0])), int32_t(pose.position[1]) - 2,
                             int32_t(std::floor(pose.position[2])) + 2, uint16_t(step % 2 ? 1 : 3), 0});
                }
                g.session->step(pose);
                g.streamer->update(chunkAt(pose));
            }
            next += FIXED_STEP;
            std::this_thread::sleep_until(next);
        }
        for (auto& g : games) {
            playing += g->session->state() == JoinSession::State::Playing ? 1 : 0;
            changes += g->session->appliedChanges().size();
        }
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        games.clear();
        std::istringstream lines(log());
        for (std::string line; std::getline(lines, line);)
            if (line.find("[server]") != std::string::npos && line.find("steps") != std::string::npos)
                figures += line + "\n";
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::fprintf(stderr, "%s", figures.c_str());
    state.counters["still_playing"] = double(playing);
    state.counters["corrections"] = double(corrections);
    state.counters["changes_applied_per_joiner"] = double(changes) / 8.0;
}

// What one guess of the passphrase costs: the derivation of its key (Argon2id), on one core.
void passphraseGuess(benchmark::State& state) {
    const Salt salt = makeSalt();
    for (auto _ : state) benchmark::DoNotOptimize(passKey("hunter2", salt));
}

} // namespace

BENCHMARK(editLatency)
    ->ArgNames({"poll_20hz"})
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(walkingBytes)
    ->ArgNames({"tenths_block_per_s"})
    ->Arg(43)
    ->Arg(200)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(hostStepWithEightJoiners)
    ->ArgNames({"seconds", "pack_threads"})
    ->Args({60, 0})
    ->Args({60, 1})
    ->Args({20, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// By hand only (minutes): ./play_bench --benchmark_filter=playTogetherAtScale
BENCHMARK(playTogetherAtScale)
    ->ArgNames({"seconds"})
    ->Arg(10)
    ->Arg(60)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(playTogetherUnderAttack)
    ->ArgNames({"seconds"})
    ->Arg(20)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(passphraseGuess)->Unit(benchmark::kMillisecond);
// By hand only (the program itself, a minute): ./play_bench --benchmark_filter=dedicatedServer
BENCHMARK(dedicatedServerWithEightJoiners)
    ->ArgNames({"seconds"})
    ->Arg(60)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(hostStepUnderChatFlood)
    ->ArgNames({"seconds"})
    ->Arg(10)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
