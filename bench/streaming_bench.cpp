// Chunk streaming: generating and linking one chunk beside loaded ones (one core), a fresh start to
// view distance 8, 16 and 32 loaded and meshed (with 2 and with all workers), and a player driven at 20
// blocks/s over new ground for 60 s through the real world and pipeline, frame by frame in real time;
// the fresh start and the drive also over generated hills and mountains (_Terrain), with the memory the
// cells take.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/stream/headless_world.h"
#include "world/block_registry.h"
#include "world/chunk_stream.h"
#include "world/terrain_generator.h"

namespace {

using Clock = std::chrono::steady_clock;

void loadTable() {
    static bool loaded = false;
    if (loaded) return;
    world::BlockRegistry::instance().loadFromString(world::BUILTIN_BLOCK_TABLE);
    loaded = true;
}

double residentMegabytes() {
    long pages = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0.0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A new chunk made and linked (seam light included) in the middle of eight loaded neighbours.
void BM_GenerateAndLinkChunkBesideLoaded(benchmark::State& state) {
    loadTable();
    world::World w;
    for (int32_t cz = -1; cz <= 1; ++cz)
        for (int32_t cx = -1; cx <= 1; ++cx) {
            if (cx == 0 && cz == 0) continue;
            auto chunk = std::make_shared<world::Chunk>(cx, cz);
            world::generateFlatChunk(*chunk);
            world::linkChunk(w, chunk);
        }
    for (auto _ : state) {
        auto chunk = std::make_shared<world::Chunk>(0, 0);
        world::generateFlatChunk(*chunk);
        world::linkChunk(w, chunk);
        state.PauseTiming();
        chunk = w.removeChunk(0, 0);
        chunk.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_GenerateAndLinkChunkBesideLoaded)->Unit(benchmark::kMicrosecond);

// Processor time of the calling thread, in milliseconds.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// What the loaded cells take: the sections with cells of their own (16 KiB each, as kept), and what
// the same sections would take packed against a palette of their values (4 bytes per value and
// ceil(log2(values)) bits per cell), the form we measured against and did not choose.
struct CellMemory {
    double mixedSections = 0, rawMiB = 0, paletteMiB = 0;
};
CellMemory cellMemory(const world::World& w) {
    CellMemory m;
    std::vector<uint32_t> values(world::SECTION_CELLS);
    for (const auto& [key, chunk] : w.chunks())
        for (int s = 0; s < world::CHUNK_SECTIONS; ++s) {
            if (chunk->blocks.uniformSection(s)) continue;
            std::memcpy(values.data(), chunk->blocks.section(s), world::SECTION_BYTES);
            std::sort(values.begin(), values.end());
            const size_t distinct = size_t(std::unique(values.begin(), values.end()) - values.begin());
            const size_t bits = size_t(std::bit_width(distinct - 1));
            m.mixedSections += 1;
            m.rawMiB += double(world::SECTION_BYTES) / (1024.0 * 1024.0);
            m.paletteMiB +=
                double(4 * distinct + size_t(world::SECTION_CELLS) * bits / 8) / (1024.0 * 1024.0);
        }
    m.mixedSections /= double(std::max<size_t>(w.chunks().size(), 1));
    return m;
}

bool viewMeshed(const stream::HeadlessWorld& run, world::ChunkKey centre, int radius) {
    for (int32_t dz = -radius; dz <= radius; ++dz)
        for (int32_t dx = -radius; dx <= radius; ++dx)
            if (!run.meshed({centre.cx + dx, centre.cz + dz})) return false;
    return true;
}

// Generated land for the _Terrain runs: east of the start area this seed climbs through hills to
// mountains of 140 to 200 levels within 1,000 blocks, so light crosses tall seams all along the drive.
const world::WorldGenerator HILLS = world::WorldGenerator::terrain(2);

// Start area, its rim and everything within the view distance loaded and meshed, from nothing.
// Args: the view distance, the mesh workers (0: one per hardware thread).
void freshStartToViewDistance(benchmark::State& state, const world::WorldGenerator& generator) {
    loadTable();
    const int distance = int(state.range(0));
    const size_t workers =
        state.range(1) == 0 ? std::max(1u, std::thread::hardware_concurrency()) : size_t(state.range(1));
    // Resident memory of the process with the streamed world at that view distance, taken in the first
    // run (later runs reuse freed memory), and what the process held before it.
    const double before = residentMegabytes();
    double rss = 0.0;
    CellMemory cells;
    for (auto _ : state) {
        stream::HeadlessWorldOptions options;
        options.viewDistance = distance;
        options.meshWorkers = workers;
        options.loaderThreads = stream::loaderThreadsFor(generator, workers);
        options.generator = generator;
        stream::HeadlessWorld run(options);
        const glm::vec3 feet{0.5f, 61.0f, 0.5f};
        while (!(run.streamer->counts().queued == 0 && run.streamer->counts().generating == 0 &&
                 viewMeshed(run, {0, 0}, distance)))
            run.frame(feet);
        state.PauseTiming();
        if (rss == 0.0) {
            rss = residentMegabytes();
            cells = cellMemory(run.world);
        }
        state.ResumeTiming();
    }
    state.counters["workers"] = double(workers);
    state.counters["mixed_sections_per_chunk"] = cells.mixedSections;
    state.counters["mixed_raw_MiB"] = cells.rawMiB;
    state.counters["mixed_palette_MiB"] = cells.paletteMiB;
    state.counters["chunks"] = double((2 * distance + 3) * (2 * distance + 3));
    state.counters["resident_MB"] = rss;
    state.counters["resident_before_MB"] = before;
}
void BM_FreshStartToViewDistance(benchmark::State& state) {
    freshStartToViewDistance(state, world::WorldGenerator::flat());
}
void BM_FreshStartToViewDistance_Terrain(benchmark::State& state) {
    freshStartToViewDistance(state, HILLS);
}
BENCHMARK(BM_FreshStartToViewDistance_Terrain)
    ->Args({8, 2})
    ->Args({8, 0})
    ->Args({16, 0})
    ->Args({32, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_FreshStartToViewDistance)
    ->Args({8, 2})
    ->Args({8, 0})
    ->Args({16, 0})
    ->Args({32, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// 60 s at 20 blocks/s east over new ground, 60 frames a second in real time, the fixed step at 20 Hz:
// the main thread's time per frame, and whether the ground under the player and 4 chunks ahead was
// loaded and meshed at every frame. Beside the wall time, the main thread's own processor time per
// frame (cpu_*): on a machine shared with other work the wall time also holds the waits for a core.
void driveAt20BlocksPerSecond(benchmark::State& state, const world::WorldGenerator& generator) {
    loadTable();
    const int seconds = int(state.range(0));
    std::vector<double> frameMs, frameCpuMs;
    int misses = 0;
    for (auto _ : state) {
        stream::HeadlessWorldOptions options;
        options.viewDistance = 8;
        options.meshWorkers = std::max(1u, std::thread::hardware_concurrency());
        options.loaderThreads = stream::loaderThreadsFor(generator, options.meshWorkers);
        options.generator = generator;
        // Changed chunks that fall behind (the start area) are handed to a writer that keeps nothing.
        options.writer = [](int32_t, int32_t, const world::Chunk&) { return true; };
        stream::HeadlessWorld run(options);
        glm::vec3 feet{0.5f, 61.0f, 0.5f};
        while (!viewMeshed(run, {0, 0}, 8)) run.frame(feet);
        const auto frame = std::chrono::microseconds(16667);
        auto next = Clock::now();
        for (int f = 0; f < 60 * seconds; ++f) {
            auto start = Clock::now();
            const double cpuStart = threadCpuMs();
            feet.x += 20.0f / 60.0f;
            run.frame(feet);
            if (f % 3 == 0) run.world.tick();
            frameMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            frameCpuMs.push_back(threadCpuMs() - cpuStart);
            world::ChunkKey here = stream::chunkOfPosition(feet);
            for (int ahead = 0; ahead <= 4; ++ahead)
                if (!run.meshed({here.cx + ahead, here.cz})) {
                    ++misses;
                    break;
                }
            next += frame;
            std::this_thread::sleep_until(next);
        }
    }
    std::sort(frameMs.begin(), frameMs.end());
    std::sort(frameCpuMs.begin(), frameCpuMs.end());
    auto at = [](const std::vector<double>& sorted, double q) {
        return sorted.empty() ? 0.0 : sorted[size_t(q * double(sorted.size() - 1))];
    };
    state.counters["p50_ms"] = at(frameMs, 0.50);
    state.counters["p99_ms"] = at(frameMs, 0.99);
    state.counters["max_ms"] = frameMs.empty() ? 0.0 : frameMs.back();
    state.counters["cpu_p99_ms"] = at(frameCpuMs, 0.99);
    state.counters["cpu_max_ms"] = frameCpuMs.empty() ? 0.0 : frameCpuMs.back();
    state.counters["frames_not_ready"] = double(misses);
}
void BM_DriveAt20BlocksPerSecond(benchmark::State& state) {
    driveAt20BlocksPerSecond(state, world::WorldGenerator::flat());
}
void BM_DriveAt20BlocksPerSecond_Terrain(benchmark::State& state) {
    driveAt20BlocksPerSecond(state, HILLS);
}
BENCHMARK(BM_DriveAt20BlocksPerSecond_Terrain)
    ->Arg(60)
    ->Arg(15)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_DriveAt20BlocksPerSecond)
    ->Arg(60)
    ->Arg(15)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
