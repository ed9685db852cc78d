// Chunk mesher benchmarks: the fast mesher (snapshot included) and the packed records the game draws
// (snapshot, designed lists, packing), against the straightforward mesher on a
// start-area centre chunk, an all-air chunk and a 3-D checkerboard (the worst case, in faces per second).
// "Fast" hands each list back after the call as the game does after its upload; "FastFreshMemory"
// frees it, so every call writes fresh memory.
// Single-threaded; builds its worlds in memory.
#include <benchmark/benchmark.h>

#include <type_traits>
#include <utility>

#include "reference/mesher.h"
#include "world/block_registry.h"
#include "world/mesher.h"
#include "world/packed_quad.h"
#include "world/world.h"

namespace {

struct Worlds {
    world::World startArea;
    world::World checkerboard;
    Worlds() {
        world::BlockRegistry::instance().loadFromString(world::BUILTIN_BLOCK_TABLE);
        startArea.generateStartArea();
        world::Chunk& chunk = *checkerboard.getOrCreateChunk(0, 0);
        for (int y = 0; y < world::CHUNK_HEIGHT; ++y)
            for (int z = 0; z < world::CHUNK_WIDTH; ++z)
                for (int x = 0; x < world::CHUNK_WIDTH; ++x)
                    if ((x + y + z) % 2 == 0) chunk.setBlock(x, y, z, world::Block{1, 0xF0, 0});
    }
};

Worlds& worlds() {
    static Worlds instance;
    return instance;
}

// Where a fast list's storage goes after the call: handed back as the game's pipeline does once the
// list is uploaded (so the next mesh writes into memory already mapped), or freed, so that every call
// meshes into fresh memory.
enum class Storage { Recycled, Fresh };

template <class Mesher>
void meshChunk(benchmark::State& state, const world::World& w, int32_t cx, int32_t cz, Mesher mesher,
               Storage storage = Storage::Fresh) {
    const world::Chunk& chunk = *w.findChunk(cx, cz);
    size_t vertices = 0;
    for (auto _ : state) {
        auto list = mesher(chunk, w);
        vertices = list.size();
        benchmark::DoNotOptimize(list.data());
        if constexpr (std::is_same_v<decltype(list), world::VertexList>)
            if (storage == Storage::Recycled) world::recycleMeshVertices(std::move(list));
    }
    state.counters["vertices"] = double(vertices);
    state.counters["faces/s"] =
        benchmark::Counter(double(vertices / 6) * double(state.iterations()), benchmark::Counter::kIsRate);
}

auto fast = [](const world::Chunk& c, const world::World& w) { return world::buildChunkMesh(c, w); };
auto literal = [](const world::Chunk& c, const world::World& w) { return reference::buildChunkMesh(c, w); };

void BM_CentreChunk_Fast(benchmark::State& s) {
    meshChunk(s, worlds().startArea, 0, 0, fast, Storage::Recycled);
}
void BM_CentreChunk_FastFreshMemory(benchmark::State& s) {
    meshChunk(s, worlds().startArea, 0, 0, fast, Storage::Fresh);
}
void BM_CentreChunk_Reference(benchmark::State& s) {
    meshChunk(s, worlds().startArea, 0, 0, literal);
}
void BM_AirChunk_Fast(benchmark::State& s) {
    meshChunk(s, worlds().startArea, 4, 0, fast, Storage::Recycled);
}
void BM_AirChunk_Reference(benchmark::State& s) {
    meshChunk(s, worlds().startArea, 4, 0, literal);
}
void BM_Checkerboard_Fast(benchmark::State& s) {
    meshChunk(s, worlds().checkerboard, 0, 0, fast, Storage::Recycled);
}
void BM_Checkerboard_FastFreshMemory(benchmark::State& s) {
    meshChunk(s, worlds().checkerboard, 0, 0, fast, Storage::Fresh);
}
void BM_Checkerboard_Reference(benchmark::State& s) {
    meshChunk(s, worlds().checkerboard, 0, 0, literal);
}

// The two halves of the fast path: the main thread's snapshot copy and the worker's meshing.
void BM_CentreChunk_SnapshotOnly(benchmark::State& s) {
    const world::World& w = worlds().startArea;
    world::MeshSnapshot snapshot;
    for (auto _ : s) {
        world::takeMeshSnapshot(*w.findChunk(0, 0), w, snapshot);
        benchmark::DoNotOptimize(snapshot.cells.get());
    }
}
void BM_CentreChunk_MeshOnly(benchmark::State& s) {
    const world::World& w = worlds().startArea;
    const world::MeshSnapshot snapshot = world::takeMeshSnapshot(*w.findChunk(0, 0), w);
    for (auto _ : s) {
        world::VertexList list = world::buildChunkMesh(snapshot);
        benchmark::DoNotOptimize(list.data());
        world::recycleMeshVertices(std::move(list));
    }
}

// The game's packed form: snapshot, the designed lists (block and detail cells), packed into records
// (merged), lists handed back; faces counted as the unit faces the records cover.
void meshRecords(benchmark::State& state, const world::World& w, int32_t cx, int32_t cz) {
    const world::Chunk& chunk = *w.findChunk(cx, cz);
    size_t records = 0, faces = 0;
    for (auto _ : state) {
        world::ChunkMeshes meshes = world::meshChunk(world::takeMeshSnapshot(chunk, w));
        world::PackedMesh packed = world::packChunkMeshes(meshes.opaque, meshes.translucent, {cx, cz});
        world::recycleMeshVertices(std::move(meshes.opaque));
        benchmark::DoNotOptimize(packed.opaque.quads.data());
        records = packed.opaque.quads.size() + packed.translucent.quads.size();
        faces = 0;
        for (world::PackedQuad q : packed.opaque.quads) faces += size_t(world::quadCellCount(q));
    }
    state.counters["records"] = double(records);
    state.counters["faces/s"] =
        benchmark::Counter(double(faces) * double(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_CentreChunk_Records(benchmark::State& s) {
    meshRecords(s, worlds().startArea, 0, 0);
}
void BM_Checkerboard_Records(benchmark::State& s) {
    meshRecords(s, worlds().checkerboard, 0, 0);
}

BENCHMARK(BM_CentreChunk_Fast)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CentreChunk_Records)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Checkerboard_Records)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CentreChunk_FastFreshMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CentreChunk_Reference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CentreChunk_SnapshotOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CentreChunk_MeshOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AirChunk_Fast)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AirChunk_Reference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Checkerboard_Fast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Checkerboard_FastFreshMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Checkerboard_Reference)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
