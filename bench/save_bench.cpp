// Save benchmarks: the main thread's part of an autosave of the 81 changed chunks of a fresh start
// area with its generated rim, as the game starts (copy and hand-over to the background writer), beside
// today's synchronous save of the same chunks (each encoded, written and flushed to disk on the calling
// thread), in the same run. Main thread plus the writer's thread; writes chunk files under a temporary
// directory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "save/atomic_file.h"
#include "save/save_manager.h"
#include "save/save_writer.h"
#include "world/block_registry.h"
#include "world/chunk_stream.h"
#include "world/world.h"

namespace {

namespace fs = std::filesystem;

// A fresh start area in a scratch save directory, every chunk changed since its last save.
struct SaveScene {
    fs::path directory;
    fs::path previous = fs::current_path();
    world::World world;

    SaveScene() {
        world::BlockRegistry::instance().reset();
        world::BlockRegistry::instance().loadFromString(world::BUILTIN_BLOCK_TABLE);
        std::string pattern = (fs::temp_directory_path() / "quaderra-save-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        directory = pattern;
        fs::current_path(directory);
        world.setChunkIo({save::SaveManager::loadChunk, save::SaveManager::saveChunk, {}});
        world.generateStartArea();
        // As the game starts: the rim the area's light reached becomes generated flat ground.
        for (int32_t cz = -4; cz <= 4; ++cz)
            for (int32_t cx = -4; cx <= 4; ++cx) {
                if (cx > -4 && cx < 4 && cz > -4 && cz < 4) continue;
                world.removeChunk(cx, cz);
                auto rim = std::make_shared<world::Chunk>(cx, cz);
                world::generateFlatChunk(*rim);
                world::linkChunk(world, std::move(rim));
            }
        if (world.chunks().size() != 81) std::abort();
    }
    ~SaveScene() {
        fs::current_path(previous);
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }
    void changeEveryChunk() {
        for (const auto& entry : world.chunks()) entry.second->unsaved = true;
    }
};

void BM_Autosave81_MainThread(benchmark::State& state) {
    SaveScene scene;
    save::SaveWriter writer;
    for (auto _ : state) {
        scene.changeEveryChunk();
        auto start = std::chrono::steady_clock::now();
        save::SaveBatch batch = save::copyWorldForSave(scene.world, false, writer);
        size_t copied = batch.chunks.size();
        writer.submit(std::move(batch));
        auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        // The writer finishes before the next save, as it would within an autosave interval.
        writer.waitIdle();
        for (const save::SaveReport& report : writer.takeReports())
            if (!report.ok()) state.SkipWithError("a chunk file could not be written");
        if (copied != 81) state.SkipWithError("expected 81 changed chunks");
    }
}
// Each iteration waits for the writer (81 flushed files), so the count is fixed rather than timed.
BENCHMARK(BM_Autosave81_MainThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_Autosave81_Synchronous(benchmark::State& state) {
    SaveScene scene;
    for (auto _ : state) {
        scene.changeEveryChunk();
        auto start = std::chrono::steady_clock::now();
        int failed = scene.world.saveChangedChunks();
        auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        if (failed != 0) state.SkipWithError("a chunk file could not be written");
    }
}
BENCHMARK(BM_Autosave81_Synchronous)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

} // namespace

BENCHMARK_MAIN();
