// Meshing pipeline: dispatch (main thread) snapshots dirty chunks and submits jobs; jobs (pool workers)
// mesh their snapshot and push the result under the result mutex; drain (main thread) applies them.
// Workers never see the world, so cell writes on the main thread need no lock.
#include "core/stream/mesh_pipeline.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include <spdlog/spdlog.h>

#include "world/mesher.h"

namespace stream {

namespace {

// Sets the chunk meshing, clears dirty, snapshots it and submits its job.
void submitMeshJob(world::World& world, utils::ThreadPool& pool, world::ChunkKey key, world::Chunk& chunk,
                   std::mutex& resultMutex, std::deque<MeshResult>& results, const MeshBuilder& build) {
    chunk.meshing = true;
    chunk.dirty = false;
    // The copy is taken now, on the main thread: the job meshes the cells as they are at
    // dispatch, and any later write sets `dirty` again so the chunk is meshed once more.
    auto snapshot = std::make_shared<world::MeshSnapshot>(world::takeMeshSnapshot(chunk, world));
    try {
        pool.enqueue([snapshot, key, build, &resultMutex, &results] {
            MeshResult result{key, {}};
            try {
                result.vertices = build ? build(*snapshot) : world::buildChunkMesh(*snapshot);
            } catch (const std::exception& e) {
                // Without a result the chunk would stay `meshing` for ever and never show an edit.
                spdlog::error("[mesh] meshing chunk ({}, {}) failed: {}; it is meshed again", key.cx, key.cz,
                              e.what());
                result.vertices.clear();
                result.failed = true;
            }
            std::lock_guard<std::mutex> lock(resultMutex);
            results.push_back(std::move(result));
        });
    } catch (...) {
        // A pool that no longer accepts work: leave the chunk as it was, so it is not stuck in flight.
        chunk.meshing = false;
        chunk.dirty = true;
        throw;
    }
}

} // namespace

size_t dispatchMeshJobs(world::World& world, utils::ThreadPool& pool, std::mutex& resultMutex,
                        std::deque<MeshResult>& results, const MeshBuilder& build) {
    size_t submitted = 0;
    for (const auto& [key, chunk] : world.chunks()) {
        if (!chunk->dirty || chunk->meshing) continue;
        submitMeshJob(world, pool, key, *chunk, resultMutex, results, build);
        ++submitted;
    }
    if (submitted > 0) spdlog::debug("[mesh] dispatched {} chunk(s)", submitted);
    return submitted;
}

size_t dispatchNearestMeshJobs(world::World& world, utils::ThreadPool& pool, std::mutex& resultMutex,
                               std::deque<MeshResult>& results, world::ChunkKey centre, int radius,
                               size_t maxInFlight, size_t maxNew, const MeshBuilder& build) {
    struct Candidate {
        int64_t rank; // ring first, then the squared distance within it
        world::ChunkKey key;
        world::Chunk* chunk;
    };
    std::vector<Candidate> candidates;
    size_t inFlight = 0;
    for (const auto& [key, chunk] : world.chunks()) {
        if (chunk->meshing) {
            ++inFlight;
            continue;
        }
        if (!chunk->dirty) continue;
        int64_t dx = key.cx - centre.cx, dz = key.cz - centre.cz;
        int64_t ring = std::max(std::abs(dx), std::abs(dz));
        if (ring > radius) continue;
        if (!world.findChunk(key.cx + 1, key.cz) || !world.findChunk(key.cx - 1, key.cz) ||
            !world.findChunk(key.cx, key.cz + 1) || !world.findChunk(key.cx, key.cz - 1))
            continue;
        candidates.push_back({ring * 4096 + dx * dx + dz * dz, key, chunk.get()});
    }
    if (inFlight >= maxInFlight || candidates.empty()) return 0;
    size_t room = std::min({maxInFlight - inFlight, candidates.size(), maxNew});
    std::partial_sort(candidates.begin(), candidates.begin() + ptrdiff_t(room), candidates.end(),
                      [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });
    for (size_t i = 0; i < room; ++i)
        submitMeshJob(world, pool, candidates[i].key, *candidates[i].chunk, resultMutex, results, build);
    spdlog::debug("[mesh] dispatched {} chunk(s) nearest first", room);
    return room;
}

size_t drainMeshResults(world::World& world, std::mutex& resultMutex, std::deque<MeshResult>& results,
                        const MeshUpload& upload) {
    // The queue is swapped out under one lock, so workers wait for a pointer swap, never for uploads.
    std::deque<MeshResult> finished;
    {
        std::lock_guard<std::mutex> lock(resultMutex);
        finished.swap(results);
    }
    for (MeshResult& result : finished) {
        if (upload && !result.failed) upload(result.key, std::move(result.vertices));
        // Uploads copy the vertices: a list left with the result goes back for the next meshes.
        world::recycleMeshVertices(std::move(result.vertices));
        if (world::Chunk* chunk = world.findChunk(result.key.cx, result.key.cz)) {
            chunk->meshing = false;
            if (result.failed) chunk->dirty = true;
        }
    }
    return finished.size();
}

} // namespace stream
