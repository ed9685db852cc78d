// World tick benchmark: the fast tick and the straightforward full scan side by side, on the idle
// start world and on a start world with 1,000 fluid cells and 50 relays, the fast tick on the idle
// world of view distance 32, and the fast tick recording its changes as a host does. Single-threaded.
// Before timing, both ticks run 100 steps on the busy world and must leave identical cells.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "reference/tick.h"
#include "world/block_registry.h"
#include "world/chunk_stream.h"
#include "world/world.h"

namespace {

using world::Block;
using world::World;

constexpr uint16_t STONE = 1;
constexpr int SETTLE_TICKS = 40;

void loadBlockTable() {
    static bool loaded = false;
    if (loaded) return;
    world::loadBuiltinBlockTables(world::BlockRegistry::instance());
    loaded = true;
}

std::unique_ptr<World> idleWorld() {
    loadBlockTable();
    auto w = std::make_unique<World>();
    w->generateStartArea();
    return w;
}

// A walled pool at y = 61 on the start area's grass, its interior filled with `fluid`; the walls are
// `wallHeight` cells high.
void pool(World& w, int x0, int z0, int sizeX, int sizeZ, uint16_t fluid, int wallHeight = 1) {
    for (int x = x0 - 1; x <= x0 + sizeX; ++x)
        for (int z = z0 - 1; z <= z0 + sizeZ; ++z) {
            const bool wall = x < x0 || x >= x0 + sizeX || z < z0 || z >= z0 + sizeZ;
            for (int y = 61; y < 61 + wallHeight; ++y)
                if (wall || y == 61) w.setBlockRaw(x, y, z, wall ? Block{STONE, 0, 0} : Block{fluid, 0, 0});
        }
}

// 1,012 fluid cells in eight pools across chunk borders (four runny pools of 64 with 25 sources
// above each that spread over the pool inside walls two cells high, four viscous pools of 125) and
// ten lines of torch, relays and dust (50 relays). SETTLE_TICKS later the world is steady: every
// fluid cell is visited each tick and keeps its level.
std::unique_ptr<World> busyWorld() {
    auto w = idleWorld();
    const int runny[4][2] = {{-5, -5}, {27, -5}, {-5, 27}, {27, 27}};
    for (const auto& p : runny) {
        pool(*w, p[0], p[1], 8, 8, world::FLUID_RUNNY, 2);
        for (int x = 0; x < 5; ++x)
            for (int z = 0; z < 5; ++z)
                w->setBlockRaw(p[0] + 2 + x, 62, p[1] + 2 + z, Block{world::FLUID_RUNNY, 0, 0});
    }
    const int viscous[4][2] = {{-37, -20}, {43, -20}, {-37, 20}, {11, -45}};
    for (const auto& p : viscous) pool(*w, p[0], p[1], 5, 25, world::FLUID_VISCOUS);

    for (int line = 0; line < 10; ++line) {
        const int x0 = -44 + (line % 3) * 30, z = -44 + line * 9, y = 65;
        w->setBlock(x0, y, z, Block{world::REDSTONE_TORCH, 0, 0});
        for (int relay = 0; relay < 5; ++relay) {
            const int rx = x0 + 1 + relay * 5;
            w->setBlockRaw(rx, y, z, Block{world::RELAY_OFF, 0, 3}); // input -x, output +x
            for (int d = 1; d <= 4; ++d) w->setBlockRaw(rx + d, y, z, Block{world::REDSTONE_DUST, 0, 0});
        }
    }
    return w;
}

int countFluids(const World& w) {
    int n = 0;
    for (const auto& entry : w.chunks())
        for (int i = 0; i < world::CHUNK_VOLUME; ++i) {
            const uint16_t id = entry.second->blocks[i].id;
            n += (id == world::FLUID_RUNNY || id == world::FLUID_VISCOUS) ? 1 : 0;
        }
    return n;
}

bool sameCells(const World& a, const World& b) {
    if (a.chunks().size() != b.chunks().size()) return false;
    for (const auto& [key, chunk] : a.chunks()) {
        const world::Chunk* other = b.findChunk(key.cx, key.cz);
        if (!other || !chunk->blocks.sameCells(other->blocks)) return false;
    }
    return true;
}

// The idle start world grown to the loaded area of view distance `radius - 1` (the view and the ring
// around it: 67 x 67 = 4,489 chunks at view distance 32), every added chunk flat ground.
std::unique_ptr<World> idleWorldOfRadius(int radius) {
    auto w = idleWorld();
    for (int32_t cz = -radius; cz <= radius; ++cz)
        for (int32_t cx = -radius; cx <= radius; ++cx) {
            if (w->findChunk(cx, cz)) continue;
            auto chunk = std::make_shared<world::Chunk>(cx, cz);
            world::generateFlatChunk(*chunk);
            w->insertChunk(std::move(chunk));
        }
    return w;
}

// Arg: the radius of the loaded square (4: the start world's 81 chunks; 33: view distance 32).
void BM_TickIdle_Fast(benchmark::State& state) {
    auto w = idleWorldOfRadius(int(state.range(0)));
    for (auto _ : state) w->tick();
    state.counters["chunks"] = double(w->chunks().size());
}

void BM_TickIdle_Reference(benchmark::State& state) {
    auto w = idleWorld();
    for (auto _ : state) reference::tick(*w);
    state.counters["chunks"] = double(w->chunks().size());
}

void BM_TickBusy_Fast(benchmark::State& state) {
    auto w = busyWorld();
    for (int i = 0; i < SETTLE_TICKS; ++i) w->tick(); // settle the relays and the flows
    for (auto _ : state) w->tick();
    state.counters["fluids"] = double(countFluids(*w));
}

// As a host ticks: every changed cell recorded for its announcement (a steady world changes none,
// so this measures the cost of recording being on).
void BM_TickBusy_FastRecording(benchmark::State& state) {
    auto w = busyWorld();
    for (int i = 0; i < SETTLE_TICKS; ++i) w->tick();
    std::vector<world::CellWrite> log;
    w->recordWrites(&log);
    size_t changes = 0;
    for (auto _ : state) {
        log.clear();
        w->tick();
        changes += log.size();
    }
    w->recordWrites(nullptr);
    state.counters["changes"] = benchmark::Counter(double(changes), benchmark::Counter::kAvgIterations);
}

void BM_TickBusy_Reference(benchmark::State& state) {
    auto w = busyWorld();
    for (int i = 0; i < SETTLE_TICKS; ++i) reference::tick(*w);
    for (auto _ : state) reference::tick(*w);
    state.counters["fluids"] = double(countFluids(*w));
}

// A flood of 10,000 flowing cells with no source on the start area, dried tick by tick until none is
// left: the time of the slowest tick of each drying (counter max_tick_ms; the bar is 4 ms) and the
// ticks it took.
template <void (*TICK)(World&)> void dryFlood(benchmark::State& state) {
    double worstMs = 0.0, ticks = 0.0;
    for (auto _ : state) {
        auto w = idleWorld();
        for (int x = -42; x < 58; ++x)
            for (int z = -42; z < 58; ++z)
                w->setBlockRaw(x, 61, z, Block{world::FLUID_RUNNY, 0, uint8_t(1 + ((x * 7 + z * 3) & 3))});
        auto left = [&w] {
            int n = 0;
            for (const auto& entry : w->chunks()) n += entry.second->tickedCount();
            return n;
        };
        double total = 0.0;
        for (int t = 0; t < 64 && left() > 0; ++t) {
            const auto start = std::chrono::steady_clock::now();
            TICK(*w);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            worstMs = std::max(worstMs, seconds * 1000.0);
            total += seconds;
            ticks += 1.0;
        }
        if (left() > 0) state.SkipWithError("the flood did not dry");
        state.SetIterationTime(total);
    }
    state.counters["max_tick_ms"] = worstMs;
    state.counters["ticks"] = benchmark::Counter(ticks, benchmark::Counter::kAvgIterations);
}
void fastTick(World& w) {
    w.tick();
}
void referenceTick(World& w) {
    reference::tick(w);
}
void BM_TickDryFlood_Fast(benchmark::State& state) {
    dryFlood<fastTick>(state);
}
void BM_TickDryFlood_Reference(benchmark::State& state) {
    dryFlood<referenceTick>(state);
}

BENCHMARK(BM_TickIdle_Fast)->Arg(4)->Arg(33)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickIdle_Reference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickBusy_Fast)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickBusy_FastRecording)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickBusy_Reference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickDryFlood_Fast)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_TickDryFlood_Reference)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    {
        auto fast = busyWorld();
        auto slow = busyWorld();
        std::printf("busy world: %d fluid cells, %zu chunks\n", countFluids(*fast), fast->chunks().size());
        for (int t = 0; t < 100; ++t) {
            fast->tick();
            reference::tick(*slow);
        }
        const bool identical = sameCells(*fast, *slow);
        std::printf("busy world after 100 ticks: fast and reference cells %s\n",
                    identical ? "identical" : "DIFFER");
        if (!identical) return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
