// Save benchmarks: the main thread's part of an autosave of the 81 changed chunks of a fresh start
// area with its generated rim, as the game starts (copy and hand-over to the background writer), beside
// today's synchronous save of the same chunks (each encoded, written and flushed to disk on the calling
// thread), in the same run; and one chunk file made and read, compressed beside raw, for flat ground
// and a generated terrain chunk (counter: the file's bytes). Main thread plus the writer's thread;
// writes chunk files under a temporary directory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "save/atomic_file.h"
#include "save/chunk_codec.h"
#include "save/save_manager.h"
#include "save/save_writer.h"
#include "world/block_registry.h"
#include "world/cell_check.h"
#include "world/chunk_stream.h"
#include "world/terrain_generator.h"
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

// Arg 0: flat ground; 1: a generated terrain chunk (hills, caves, ores).
std::unique_ptr<world::Chunk> sampleChunk(int64_t kind) {
    world::BlockRegistry::instance().reset();
    world::loadBuiltinBlockTables(world::BlockRegistry::instance());
    auto chunk = std::make_unique<world::Chunk>(kind == 0 ? 0 : 37, kind == 0 ? 0 : -12);
    if (kind == 0)
        world::generateFlatChunk(*chunk);
    else
        world::WorldGenerator::terrain(20270104).generate(*chunk);
    return chunk;
}

// Saving one chunk as the writer does: the copy of its cells, then the file's bytes.
template <save::ChunkFileFormat FORMAT> void BM_ChunkFileSave(benchmark::State& state) {
    const auto chunk = sampleChunk(state.range(0));
    size_t bytes = 0;
    for (auto _ : state) {
        const save::ChunkCells cells = save::ChunkCells::copyOf({0, 0}, *chunk);
        std::vector<uint8_t> file = cells.encode(FORMAT);
        bytes = file.size();
        benchmark::DoNotOptimize(file.data());
    }
    state.counters["file_bytes"] = double(bytes);
}

// Loading one chunk: a fresh chunk filled from the file's bytes, its bookkeeping recounted, its cells
// checked as every read checks them.
template <save::ChunkFileFormat FORMAT> void BM_ChunkFileLoad(benchmark::State& state) {
    const auto chunk = sampleChunk(state.range(0));
    const std::vector<uint8_t> file = save::SaveManager::encodeChunkFile(*chunk, FORMAT);
    for (auto _ : state) {
        world::Chunk loaded(0, 0);
        if constexpr (FORMAT == save::ChunkFileFormat::Compressed)
            save::decodeCompressedChunk(file, loaded);
        else
            save::SaveManager::decodeChunk(file, loaded);
        benchmark::DoNotOptimize(world::checkLoadedCells(loaded));
        benchmark::DoNotOptimize(loaded.blocks.section(0));
    }
    state.counters["file_bytes"] = double(file.size());
}

BENCHMARK(BM_ChunkFileSave<save::ChunkFileFormat::Compressed>)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChunkFileSave<save::ChunkFileFormat::Raw>)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChunkFileLoad<save::ChunkFileFormat::Compressed>)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChunkFileLoad<save::ChunkFileFormat::Raw>)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
