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

// A prepared start area plus a copy of the layers an edit at the probe can reach (light travels at
// most 15 cells), put back untimed between iterations: removing the block leaves its light, so every
// run must start from the same cells. Copying only those layers keeps the rest of the caches warm.
constexpr glm::ivec3 PROBE{8, 64, 8};
constexpr int LAYER_LO = PROBE.y - 16, LAYERS = 33;

struct PreparedArea {
    world::World w;
    std::vector<std::pair<world::Chunk*, std::vector<world::Block>>> saved;

    PreparedArea() {
        w.generateStartArea();
        for (auto& [key, chunk] : w.chunks()) {
            if (std::abs(key.cx) > 1 || std::abs(key.cz) > 1) continue;
            const world::Block* first = chunk->blocks.get() + world::CHUNK_LAYER * LAYER_LO;
            saved.emplace_back(chunk.get(),
                               std::vector<world::Block>(first, first + world::CHUNK_LAYER * LAYERS));
        }
    }
    void restore() {
        for (auto& [chunk, cells] : saved)
            std::memcpy(static_cast<void*>(chunk->blocks.get() + world::CHUNK_LAYER * LAYER_LO), cells.data(),
                        cells.size() * sizeof(world::Block));
    }
};

const world::Block GLOWSTONE{89, 0, 0};

void BM_Glowstone_Fast(benchmark::State& state) {
    loadTable();
    PreparedArea area;
    for (auto _ : state) {
        area.w.setBlock(PROBE, GLOWSTONE);
        area.w.setBlock(PROBE, world::Block{});
        state.PauseTiming();
        area.restore();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Glowstone_Fast)->Unit(benchmark::kMicrosecond);

void BM_Glowstone_Reference(benchmark::State& state) {
    loadTable();
    PreparedArea area;
    for (auto _ : state) {
        reference::setBlock(area.w, PROBE.x, PROBE.y, PROBE.z, GLOWSTONE);
        reference::setBlock(area.w, PROBE.x, PROBE.y, PROBE.z, world::Block{});
        state.PauseTiming();
        area.restore();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Glowstone_Reference)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
