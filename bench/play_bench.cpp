// Playing together over a loopback relay, all in this process: how long a host's edit takes to reach a
// joiner (the joiner polling at the fixed-step rate or continuously), the bytes a walking joiner costs,
// and the host's per-step work with eight joiners. Reads and writes loopback sockets only.
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "core/net/game_server.h"
#include "core/net/session/relay_link.h"
#include "core/net/session/session.h"
#include "world/block_registry.h"

namespace {

using namespace core::net;
using Clock = std::chrono::steady_clock;
constexpr auto FIXED_STEP = std::chrono::milliseconds(50);

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

struct Game {
    RelayLink link;
    world::World world;
};

// A relay, a host with the start area and `joiners` joiners, all admitted.
struct Table {
    explicit Table(size_t joiners, int viewDistance = 4) {
        spdlog::set_level(spdlog::level::warn);
        world::BlockRegistry::instance().reset();
        world::BlockRegistry::instance().loadFromString(world::BUILTIN_BLOCK_TABLE);
        server = std::make_unique<core::GameServer>(uint16_t(0));
        host.link.connect("127.0.0.1", server->port());
        host.world.generateStartArea();
        HostConfig hc;
        hc.viewDistance = viewDistance;
        hostSession = std::make_unique<HostSession>(host.link, host.world, hc);
        for (size_t i = 0; i < joiners; ++i) {
            games.push_back(std::make_unique<Game>());
            games.back()->link.connect("127.0.0.1", server->port());
            JoinConfig jc;
            jc.name = "j" + std::to_string(i);
            jc.viewDistance = viewDistance;
            sessions.push_back(std::make_unique<JoinSession>(games.back()->link, games.back()->world, jc));
            poses.push_back(Pose{{8.5f, 62.62f, 8.5f + float(i)}, 0, 0, jc.name});
        }
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            stepAll();
            bool all = true;
            for (auto& s : sessions) all = all && s->state() == JoinSession::State::Playing;
            if (all) break;
        }
    }
    void stepHost() {
        server->poll();
        hostSession->step(Pose{{0.5f, 62.62f, 0.5f}, 0, 0, "host"}, 0.5f);
    }
    void stepJoiner(size_t i) {
        server->poll();
        sessions[i]->step(poses[i]);
    }
    void stepAll() {
        stepHost();
        for (size_t i = 0; i < sessions.size(); ++i) stepJoiner(i);
    }

    std::unique_ptr<core::GameServer> server;
    Game host;
    std::unique_ptr<HostSession> hostSession;
    std::vector<std::unique_ptr<Game>> games;
    std::vector<std::unique_ptr<JoinSession>> sessions;
    std::vector<Pose> poses;
};

// Host edit → joiner applies it: the host changes a cell at a random moment of its step, announces it
// at its next fixed step; the joiner reads at its own fixed steps (poll_20hz) or, between them, as fast
// as it can.
void editLatency(benchmark::State& state) {
    const bool poll20Hz = state.range(0) != 0;
    Table table(1);
    JoinSession& joiner = *table.sessions[0];
    joiner.recordChanges(true);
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
            table.host.world.setBlock(x, 61, z, block);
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

// A joiner walking along +x for 30 simulated seconds of 20 fixed steps: what it receives and sends per
// second (chunk data for the new columns, the host's poses and pings, its own poses and requests).
void walkingBytes(benchmark::State& state) {
    const float speed = float(state.range(0)) / 10.0f;
    double bytesPerSecond = 0;
    for (auto _ : state) {
        Table table(1);
        JoinSession& joiner = *table.sessions[0];
        for (int s = 0; s < 2000 && joiner.chunksReceived() < 81; ++s) table.stepAll(); // the view first
        const uint64_t start = table.games[0]->link.bytesReceived() + table.games[0]->link.bytesSent();
        const int steps = 20 * 30;
        for (int s = 0; s < steps; ++s) {
            table.poses[0].position[0] += speed / 20.0f;
            table.stepAll();
        }
        const uint64_t end = table.games[0]->link.bytesReceived() + table.games[0]->link.bytesSent();
        bytesPerSecond = double(end - start) / 30.0;
    }
    state.counters["bytes_per_s"] = bytesPerSecond;
}

// The host's work in each fixed step (relay poll and host session) with eight joiners walking and
// building, at the real 20 Hz for `seconds`.
void hostStepWithEightJoiners(benchmark::State& state) {
    const int seconds = int(state.range(0));
    std::vector<double> work;
    for (auto _ : state) {
        Table table(8);
        auto next = Clock::now();
        for (int s = 0; s < 20 * seconds; ++s) {
            for (size_t i = 0; i < 8; ++i) {
                table.poses[i].position[0] = 8.5f + 4.3f * float(s % 200) / 20.0f;
                if (s % 5 == int(i % 5))
                    table.sessions[i]->requestEdit(
                        {int32_t(table.poses[i].position[0]), 61, 8 + int32_t(i), 1, 0});
                table.stepJoiner(i);
            }
            const auto t0 = Clock::now();
            table.hostSession->noteChange(s % 16, 62, -4, world::Block{1, 0, 0});
            table.stepHost();
            work.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            next += FIXED_STEP;
            std::this_thread::sleep_until(next);
        }
    }
    state.counters["p50_ms"] = percentile(work, 0.5);
    state.counters["p99_ms"] = percentile(work, 0.99);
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
    ->ArgNames({"seconds"})
    ->Arg(10)
    ->Arg(60)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
