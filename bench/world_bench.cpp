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

// --- One flat chunk generated and lit beside eight loaded flat chunks ---

// The neighbours are flat ground lit from above only, as a streamed chunk arrives; the timed step
// generates (0, 0) among them, lights it and spreads its light across the seams.
template <typename Create> void runFlatChunk(benchmark::State& state, Create create) {
    loadTable();
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<world::World>();
        for (int cx = -1; cx <= 1; ++cx)
            for (int cz = -1; cz <= 1; ++cz) {
                if (cx == 0 && cz == 0) continue;
                auto chunk = w->getOrCreateChunk(cx, cz);
                chunk->fillLayers(0, 0, world::Block{7, 0, 0});
                chunk->fillLayers(1, 54, world::Block{1, 0, 0});
                chunk->fillLayers(55, 59, world::Block{3, 0, 0});
                chunk->fillLayers(60, 60, world::Block{2, 0, 0});
                chunk->fillLayers(61, world::CHUNK_HEIGHT - 1, world::Block{0, 0xF0, 0});
            }
        state.ResumeTiming();
        create(*w);
        state.PauseTiming();
        if (w->chunks().size() != 9) state.SkipWithError("expected 9 chunks");
        w.reset();
        state.ResumeTiming();
    }
}

void BM_FlatChunk_Fast(benchmark::State& state) {
    runFlatChunk(state, [](world::World& w) { w.createFlatChunk(0, 0); });
}
BENCHMARK(BM_FlatChunk_Fast)->Unit(benchmark::kMicrosecond);

void BM_FlatChunk_Reference(benchmark::State& state) {
    runFlatChunk(state, [](world::World& w) { reference::createFlatChunk(w, 0, 0); });
}
BENCHMARK(BM_FlatChunk_Reference)->Unit(benchmark::kMicrosecond);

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
        for (const auto& [key, chunk] : w.chunks()) start.emplace_back(chunk.get(), chunk->blocks.toVector());
    }
    bool backAtStart() const {
        if (w.chunks().size() != start.size()) return false;
        for (const auto& [chunk, cells] : start)
            if (chunk->blocks.toVector() != cells) return false;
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
