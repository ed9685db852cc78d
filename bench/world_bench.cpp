// World benchmarks: the start area and a light source edit, fast forms beside the straightforward
// references of tests/reference, in the same run. Main thread; builds throwaway worlds in memory.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "reference/lighting.h"
#include "world/block_registry.h"
#include "world/world.h"

namespace {

void loadTable() {
    static bool loaded = [] {
        world::BlockRegistry::instance().reset();
        world::BlockRegistry::instance().loadFromString(world::BUILTIN_BLOCK_TABLE);
        return true;
    }();
    (void)loaded;
}

// --- Start area: fill and sky light of 49 chunks on a fresh world (81 chunks after) ---

void BM_StartArea_Fast(benchmark::State& state) {
    loadTable();
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<world::World>();
        state.ResumeTiming();
        w->generateStartArea();
        benchmark::DoNotOptimize(w->chunks().size());
        state.PauseTiming();
        if (w->chunks().size() != 81) state.SkipWithError("expected 81 chunks");
        w.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartArea_Fast)->Unit(benchmark::kMillisecond);

void BM_StartArea_Reference(benchmark::State& state) {
    loadTable();
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<world::World>();
        state.ResumeTiming();
        reference::generateStartArea(*w);
        benchmark::DoNotOptimize(w->chunks().size());
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartArea_Reference)->Unit(benchmark::kMillisecond);

// --- Add then remove one glowstone in open air ---

// Removing the glowstone takes away all the light it spread, and the sky light shaded by it comes
// back, so every iteration starts from the cells of the prepared start area without any restoring.
// That is checked outside the timed loop: one edit pair before it, and the state after it.
constexpr glm::ivec3 PROBE{8, 64, 8};
const world::Block GLOWSTONE{89, 0, 0};

struct PreparedArea {
    world::World w;
    std::vector<std::pair<const world::Chunk*, std::vector<world::Block>>> start;

    PreparedArea() {
        w.generateStartArea();
        for (const auto& [key, chunk] : w.chunks())
            start.emplace_back(
                chunk.get(),
                std::vector<world::Block>(chunk->blocks.get(), chunk->blocks.get() + world::CHUNK_VOLUME));
    }
    bool backAtStart() const {
        if (w.chunks().size() != start.size()) return false;
        for (const auto& [chunk, cells] : start)
            if (std::memcmp(chunk->blocks.get(), cells.data(), world::CHUNK_BYTES) != 0) return false;
        return true;
    }
};

template <typename Edit> void runGlowstone(benchmark::State& state, Edit edit) {
    loadTable();
    PreparedArea area;
    edit(area.w, GLOWSTONE);
    edit(area.w, world::Block{});
    if (!area.backAtStart()) {
        state.SkipWithError("add then remove did not return to the starting cells");
        return;
    }
    for (auto _ : state) {
        edit(area.w, GLOWSTONE);
        edit(area.w, world::Block{});
    }
    if (!area.backAtStart()) state.SkipWithError("the timed edits did not return to the starting cells");
}

void BM_Glowstone_Fast(benchmark::State& state) {
    runGlowstone(state, [](world::World& w, world::Block b) { w.setBlock(PROBE, b); });
}
BENCHMARK(BM_Glowstone_Fast)->Unit(benchmark::kMicrosecond);

void BM_Glowstone_Reference(benchmark::State& state) {
    runGlowstone(
        state, [](world::World& w, world::Block b) { reference::setBlock(w, PROBE.x, PROBE.y, PROBE.z, b); });
}
BENCHMARK(BM_Glowstone_Reference)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
