// Meshing pipeline: dispatch (main thread) snapshots dirty chunks and submits jobs; jobs (pool workers)
// mesh their snapshot and push the result under the result mutex; drain (main thread) applies them.
// Workers never see the world, so cell writes on the main thread need no lock.
#include "core/pipeline/mesh_pipeline.h"

#include <memory>
#include <utility>

#include <spdlog/spdlog.h>

#include "world/mesher.h"

namespace core {

size_t dispatchMeshJobs(world::World& world, utils::ThreadPool& pool, std::mutex& resultMutex,
                        std::deque<MeshResult>& results, const MeshBuilder& build) {
    size_t submitted = 0;
    for (const auto& [key, chunk] : world.chunks()) {
        if (!chunk->dirty || chunk->meshing) continue;
        chunk->meshing = true;
        chunk->dirty = false;
        // The copy is taken now, on the main thread: the job meshes the cells as they are at
        // dispatch, and any later write sets `dirty` again so the chunk is meshed once more.
        auto snapshot = std::make_shared<world::MeshSnapshot>(world::takeMeshSnapshot(*chunk, world));
        try {
            pool.enqueue([snapshot, key = key, build, &resultMutex, &results] {
                MeshResult result{key, {}};
                try {
                    result.vertices = build ? build(*snapshot) : world::buildChunkMesh(*snapshot);
                } catch (const std::exception& e) {
                    // Without a result the chunk would stay `meshing` for ever and never show an edit.
                    spdlog::error("[mesh] meshing chunk ({}, {}) failed: {}; it is meshed again", key.cx,
                                  key.cz, e.what());
                    result.vertices.clear();
                    result.failed = true;
                }
                std::lock_guard<std::mutex> lock(resultMutex);
                results.push_back(std::move(result));
            });
        } catch (...) {
            // A pool that no longer accepts work: leave the chunk as it was, so it is not stuck in flight.
            chunk->meshing = false;
            chunk->dirty = true;
            throw;
        }
        ++submitted;
    }
    if (submitted > 0) spdlog::debug("[mesh] dispatched {} chunk(s)", submitted);
    return submitted;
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
        if (world::Chunk* chunk = world.findChunk(result.key.cx, result.key.cz)) {
            chunk->meshing = false;
            if (result.failed) chunk->dirty = true;
        }
    }
    return finished.size();
}

} // namespace core
