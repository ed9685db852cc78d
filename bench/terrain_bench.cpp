// Terrain generation: one chunk generated and lit alone (mountain, cave-rich, ocean, forest chunks of
// a fixed seed, beside flat ground), the fast mesher against the straightforward one on generated
// mountain and cave chunks (snapshot included), and the idle tick of a generated world of 361 chunks.
// Single-threaded; the chunks are picked from the seed's land before the timing starts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <type_traits>

#include "reference/mesher.h"
#include "world/block_registry.h"
#include "world/chunk_stream.h"
#include "world/mesher.h"
#include "world/packed_quad.h"
#include "world/terrain_generator.h"
#include "world/world.h"

namespace {

constexpr uint64_t SEED = 20270104;

void loadTable() {
    static bool loaded = false;
    if (!loaded) world::BlockRegistry::instance().loadFromString(world::BUILTIN_BLOCK_TABLE);
    loaded = true;
}

// The chunks the benchmarks use, each the most extreme of its kind in a square of the seed's land.
struct Picks {
    world::ChunkKey mountain, caves, ocean, forest;
    Picks() {
        loadTable();
        int highest = -1, mostCarved = -1, deepest = -1;
        size_t mostTrees = 0;
        for (int32_t cz = -24; cz <= 24; cz += 2)
            for (int32_t cx = -24; cx <= 24; cx += 2) {
                if (world::inStartArea(cx, cz)) continue;
                world::Chunk chunk(cx, cz);
                world::generateTerrainChunk(SEED, chunk);
                int top = 0, carved = 0, depth = 0;
                for (int z = 0; z < 16; ++z)
                    for (int x = 0; x < 16; ++x) {
                        const world::TerrainColumn c = world::terrainColumn(SEED, 16 * cx + x, 16 * cz + z);
                        top = std::max(top, c.surface);
                        depth += world::SEA_LEVEL - c.surface;
                        for (int y = 1; y < c.surface; ++y) carved += chunk.getBlock(x, y, z).id == 0;
                    }
                const size_t trees = world::treesAround(SEED, cx, cz).size();
                if (top > highest) highest = top, mountain = {cx, cz};
                if (carved > mostCarved) mostCarved = carved, caves = {cx, cz};
                if (depth > deepest) deepest = depth, ocean = {cx, cz};
                if (trees > mostTrees) mostTrees = trees, forest = {cx, cz};
            }
    }
};

const Picks& picks() {
    static Picks instance;
    return instance;
}

void generateAndLight(benchmark::State& state, world::ChunkKey key) {
    const world::WorldGenerator generator = world::WorldGenerator::terrain(SEED);
    size_t nonAir = 0;
    for (auto _ : state) {
        auto chunk = std::make_unique<world::Chunk>(key.cx, key.cz);
        generator.generate(*chunk);
        benchmark::DoNotOptimize(chunk->blocks.section(0));
        nonAir = size_t(chunk->topNonAirLayer());
    }
    state.counters["cx"] = double(key.cx);
    state.counters["cz"] = double(key.cz);
    state.counters["top_layer"] = double(nonAir);
}

void BM_GenerateAndLight_Mountain(benchmark::State& s) {
    generateAndLight(s, picks().mountain);
}
void BM_GenerateAndLight_Caves(benchmark::State& s) {
    generateAndLight(s, picks().caves);
}
void BM_GenerateAndLight_Ocean(benchmark::State& s) {
    generateAndLight(s, picks().ocean);
}
void BM_GenerateAndLight_Forest(benchmark::State& s) {
    generateAndLight(s, picks().forest);
}
void BM_GenerateAndLight_Flat(benchmark::State& state) {
    loadTable();
    for (auto _ : state) {
        auto chunk = std::make_unique<world::Chunk>(40, 40);
        world::WorldGenerator::flat().generate(*chunk);
        benchmark::DoNotOptimize(chunk->blocks.section(0));
    }
}
BENCHMARK(BM_GenerateAndLight_Mountain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GenerateAndLight_Caves)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GenerateAndLight_Ocean)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GenerateAndLight_Forest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GenerateAndLight_Flat)->Unit(benchmark::kMicrosecond);

// --- Meshing generated chunks ---

// The chunk at `centre` with its eight neighbours, generated and linked (seam light included).
std::unique_ptr<world::World> linkedAround(world::ChunkKey centre) {
    auto w = std::make_unique<world::World>();
    const world::WorldGenerator generator = world::WorldGenerator::terrain(SEED);
    for (int32_t dz = -1; dz <= 1; ++dz)
        for (int32_t dx = -1; dx <= 1; ++dx) {
            auto chunk = std::make_shared<world::Chunk>(centre.cx + dx, centre.cz + dz);
            generator.generate(*chunk);
            world::linkChunk(*w, chunk);
        }
    return w;
}

template <class Mesher> void meshGenerated(benchmark::State& state, world::ChunkKey key, Mesher mesher) {
    auto w = linkedAround(key);
    const world::Chunk& chunk = *w->findChunk(key.cx, key.cz);
    size_t vertices = 0;
    for (auto _ : state) {
        auto list = mesher(chunk, *w);
        vertices = list.size();
        benchmark::DoNotOptimize(list.data());
        if constexpr (std::is_same_v<decltype(list), world::VertexList>)
            world::recycleMeshVertices(std::move(list));
    }
    state.counters["vertices"] = double(vertices);
}

auto fast = [](const world::Chunk& c, const world::World& w) { return world::buildChunkMesh(c, w); };
auto literal = [](const world::Chunk& c, const world::World& w) { return reference::buildChunkMesh(c, w); };

void BM_MeshMountain_Fast(benchmark::State& s) {
    meshGenerated(s, picks().mountain, fast);
}
void BM_MeshMountain_Reference(benchmark::State& s) {
    meshGenerated(s, picks().mountain, literal);
}
void BM_MeshCaves_Fast(benchmark::State& s) {
    meshGenerated(s, picks().caves, fast);
}
void BM_MeshCaves_Reference(benchmark::State& s) {
    meshGenerated(s, picks().caves, literal);
}
// The game's packed form of the same chunks: snapshot, the designed lists (block and detail cells)
// packed into merged records.
auto records = [](const world::Chunk& c, const world::World& w) {
    world::ChunkMeshes meshes = world::meshChunk(world::takeMeshSnapshot(c, w));
    world::PackedMesh packed =
        world::packChunkMeshes(meshes.opaque, meshes.translucent, {c.position.x, c.position.z});
    world::recycleMeshVertices(std::move(meshes.opaque));
    return std::move(packed.opaque.quads);
};
void BM_MeshMountain_Records(benchmark::State& s) {
    meshGenerated(s, picks().mountain, records);
}
void BM_MeshCaves_Records(benchmark::State& s) {
    meshGenerated(s, picks().caves, records);
}

BENCHMARK(BM_MeshMountain_Fast)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeshMountain_Records)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeshCaves_Records)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeshMountain_Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshCaves_Fast)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeshCaves_Reference)->Unit(benchmark::kMillisecond);

// --- Linking beside loaded land ---

// The main thread's part of a streamed chunk: linking it, with the light that crosses its four seams,
// in the middle of eight generated neighbours that are linked already.
void linkBesideLoaded(benchmark::State& state, world::ChunkKey key) {
    std::unique_ptr<world::World> w;
    auto fresh = [&] {
        auto chunk = std::make_shared<world::Chunk>(key.cx, key.cz);
        world::WorldGenerator::terrain(SEED).generate(*chunk);
        return chunk;
    };
    for (auto _ : state) {
        state.PauseTiming();
        // The neighbours' cells as they were before the centre came (its light spreads into them).
        w = linkedAround(key);
        w->removeChunk(key.cx, key.cz);
        auto chunk = fresh();
        state.ResumeTiming();
        world::linkChunk(*w, chunk);
    }
}
void BM_LinkMountainBesideLoaded(benchmark::State& s) {
    linkBesideLoaded(s, picks().mountain);
}
void BM_LinkCavesBesideLoaded(benchmark::State& s) {
    linkBesideLoaded(s, picks().caves);
}
BENCHMARK(BM_LinkMountainBesideLoaded)->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_LinkCavesBesideLoaded)->Unit(benchmark::kMicrosecond)->Iterations(20);

// --- Idle tick ---

// 19 x 19 generated chunks around the origin (the view distance 8 world, start area included), linked.
void BM_TickIdle_GeneratedWorld361(benchmark::State& state) {
    loadTable();
    world::World w;
    const world::WorldGenerator generator = world::WorldGenerator::terrain(SEED);
    for (int32_t cz = -9; cz <= 9; ++cz)
        for (int32_t cx = -9; cx <= 9; ++cx) {
            auto chunk = std::make_shared<world::Chunk>(cx, cz);
            generator.generate(*chunk);
            world::linkChunk(w, chunk);
        }
    for (auto _ : state) w.tick();
    state.counters["chunks"] = double(w.chunks().size());
}
BENCHMARK(BM_TickIdle_GeneratedWorld361)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
