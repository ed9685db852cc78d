// Meshing pipeline: dispatch (main thread) snapshots dirty chunks and submits jobs; jobs (pool workers)
// mesh their snapshot and push the result under the result mutex; drain (main thread) applies them.
// Workers never see the world, so cell writes on the main thread need no lock.
#include "core/stream/mesh_pipeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <utility>

#include <spdlog/spdlog.h>

#include "world/mesher.h"

namespace stream {

namespace {

// Sets the chunk meshing, clears dirty, snapshots it and submits its job.
void submitMeshJob(world::World& world, utils::ThreadPool& pool, world::ChunkKey key, world::Chunk& chunk,
                   std::mutex& resultMutex, std::deque<MeshResult>& results, const MeshBuilder& build,
                   MeshForm form) {
    chunk.meshing = true;
    chunk.dirty = false;
    // The copy is taken now, on the main thread: the job meshes the cells as they are at
    // dispatch, and any later write sets `dirty` again so the chunk is meshed once more.
    auto snapshot = std::make_shared<world::MeshSnapshot>(world::takeMeshSnapshot(chunk, world));
    try {
        pool.enqueue([snapshot, key, build, form, &resultMutex, &results] {
            MeshResult result;
            result.key = key;
            const auto start = std::chrono::steady_clock::now();
            try {
                if (build) {
                    result.vertices = build(*snapshot);
                } else {
                    world::ChunkMeshes meshes = world::meshChunk(*snapshot);
                    if (form == MeshForm::Packed) {
                        result.packed = world::packChunkMeshes(meshes.opaque, meshes.translucent, key);
                        result.isPacked = true;
                        world::recycleMeshVertices(std::move(meshes.opaque));
                    } else {
                        result.vertices = std::move(meshes.opaque);
                        result.translucent = std::move(meshes.translucent);
                    }
                }
            } catch (const std::exception& e) {
                // Without a result the chunk would stay `meshing` for ever and never show an edit.
                spdlog::error("[mesh] meshing chunk ({}, {}) failed: {}; it is meshed again", key.cx, key.cz,
                              e.what());
                result.vertices.clear();
                result.translucent.clear();
                result.packed = {};
                result.failed = true;
            }
            result.jobSeconds =
                std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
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
                        std::deque<MeshResult>& results, const MeshBuilder& build, MeshForm form) {
    size_t submitted = 0;
    for (const auto& [key, chunk] : world.chunks()) {
        if (!chunk->dirty || chunk->meshing) continue;
        submitMeshJob(world, pool, key, *chunk, resultMutex, results, build, form);
        ++submitted;
    }
    if (submitted > 0) spdlog::debug("[mesh] dispatched {} chunk(s)", submitted);
    return submitted;
}

size_t dispatchNearestMeshJobs(world::World& world, utils::ThreadPool& pool, std::mutex& resultMutex,
                               std::deque<MeshResult>& results, world::ChunkKey centre, int radius,
                               size_t maxInFlight, double budgetSeconds, const MeshBuilder& build,
                               MeshForm form) {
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
    const size_t room = std::min(maxInFlight - inFlight, candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + ptrdiff_t(room), candidates.end(),
                      [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });
    const auto start = std::chrono::steady_clock::now();
    size_t submitted = 0;
    while (submitted < room) {
        const Candidate& next = candidates[submitted];
        submitMeshJob(world, pool, next.key, *next.chunk, resultMutex, results, build, form);
        ++submitted;
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= budgetSeconds)
            break;
    }
    spdlog::debug("[mesh] dispatched {} chunk(s) nearest first", submitted);
    return submitted;
}

size_t drainMeshResults(world::World& world, std::mutex& resultMutex, std::deque<MeshResult>& results,
                        const MeshUpload& upload, const UploadBudget& budget, MeshPacer* pacer,
                        const PackedMeshUpload& packedUpload) {
    // The queue is swapped out under one lock, so workers wait for a pointer swap, never for uploads.
    std::deque<MeshResult> finished;
    {
        std::lock_guard<std::mutex> lock(resultMutex);
        finished.swap(results);
    }
    const auto start = std::chrono::steady_clock::now();
    size_t applied = 0, bytes = 0;
    for (MeshResult& result : finished) {
        if (applied > 0 && (bytes >= budget.bytes ||
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >=
                                budget.seconds))
            break;
        ++applied;
        bytes += result.vertices.size() * sizeof(world::ChunkVertex) + result.packed.bytes();
        if (pacer) pacer->noteJob(result.jobSeconds);
        if (result.isPacked) {
            if (packedUpload && !result.failed) packedUpload(result.key, std::move(result.packed));
        } else if (upload && !result.failed) {
            upload(result.key, std::move(result.vertices), std::move(result.translucent));
        }
        // Uploads copy the vertices: a list left with the result goes back for the next meshes.
        world::recycleMeshVertices(std::move(result.vertices));
        if (world::Chunk* chunk = world.findChunk(result.key.cx, result.key.cz)) {
            chunk->meshing = false;
            if (result.failed) chunk->dirty = true;
        }
    }
    if (applied < finished.size()) {
        // Ahead of what finished meanwhile, so the order of completion holds.
        std::lock_guard<std::mutex> lock(resultMutex);
        results.insert(results.begin(), std::make_move_iterator(finished.begin() + ptrdiff_t(applied)),
                       std::make_move_iterator(finished.end()));
    }
    return applied;
}

// --- Pacing ---

namespace {
// Shares of a frame the dispatch's snapshots and the uploads may take, and their bounds: never so
// little that a fast frame starves the pipeline, never so much that one frame stalls.
constexpr double DISPATCH_SHARE = 0.35, UPLOAD_SHARE = 0.2;
constexpr double MIN_STAGE_SECONDS = 0.002, MAX_STAGE_SECONDS = 0.060;
constexpr size_t UPLOAD_BYTES_PER_FRAME = size_t(48) << 20;
// A frame interval beyond these is a stall (start-up, a box that held the loop), not a frame rate.
constexpr double MIN_FRAME_SECONDS = 0.001, MAX_FRAME_SECONDS = 0.25;
} // namespace

MeshPacer::MeshPacer(size_t workerCount) : workers(std::max<size_t>(1, workerCount)) {}

void MeshPacer::startFrame() {
    const auto now = std::chrono::steady_clock::now();
    if (lastFrame != std::chrono::steady_clock::time_point{})
        noteFrame(std::chrono::duration<double>(now - lastFrame).count());
    lastFrame = now;
}

void MeshPacer::noteFrame(double seconds) {
    frameInterval = std::clamp(seconds, MIN_FRAME_SECONDS, MAX_FRAME_SECONDS);
}

void MeshPacer::noteJob(double seconds) {
    if (seconds > 0.0) meanJobSeconds = meanJobSeconds * 0.9 + seconds * 0.1;
}

size_t MeshPacer::maxInFlight() const {
    // Enough jobs that each worker has work until the next frame takes the results, bounded so a chunk
    // that becomes dirty near the player never waits behind a long queue (and snapshots stay few).
    const double perWorker = std::ceil(frameInterval / std::max(meanJobSeconds, 1e-6)) + 1.0;
    const size_t paced = workers * size_t(std::min(perWorker, 1e6));
    return std::clamp(paced, 2 * workers + 2, 32 * workers + 2);
}

double MeshPacer::dispatchSeconds() const {
    return std::clamp(DISPATCH_SHARE * frameInterval, MIN_STAGE_SECONDS, MAX_STAGE_SECONDS);
}

UploadBudget MeshPacer::uploadBudget() const {
    return {std::clamp(UPLOAD_SHARE * frameInterval, MIN_STAGE_SECONDS, MAX_STAGE_SECONDS),
            UPLOAD_BYTES_PER_FRAME};
}

} // namespace stream
