// Meshing pipeline: dispatch of dirty chunks to mesh jobs and the drain of finished meshes.
// Dispatch and drain run on the main thread; the jobs run on pool workers and touch only their own
// snapshot and, for one push, the result queue under its mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "core/stream/mesh_result.h"
#include "utils/thread_pool.h"
#include "world/chunk_vertex.h"
#include "world/mesher.h"
#include "world/world.h"

namespace stream {

/// Receives one finished mesh on the main thread; the list may be moved from.
using MeshUpload = std::function<void(world::ChunkKey key, world::VertexList&& vertices)>;

/// Meshes one snapshot on a worker (world::buildChunkMesh unless a test puts another in).
using MeshBuilder = std::function<world::VertexList(const world::MeshSnapshot& snapshot)>;

/// Visits every chunk in map order; each one that is dirty and not meshing is set meshing, cleared
/// dirty, snapshotted and submitted as a job that meshes the snapshot and appends its MeshResult to
/// `results` under `resultMutex`; a job that throws appends a failed result instead, so its chunk
/// never stays in flight. Returns the number of jobs submitted. Main thread.
size_t dispatchMeshJobs(world::World& world, utils::ThreadPool& pool, std::mutex& resultMutex,
                        std::deque<MeshResult>& results, const MeshBuilder& build = {});

/// Mesh jobs the streaming dispatch starts per frame: a snapshot costs the main thread some tens of
/// microseconds, and a step into a new chunk makes a whole row of chunks dirty at once.
inline constexpr size_t MESH_DISPATCH_PER_FRAME = 8;

/// The streaming form of dispatch: only chunks within `radius` of `centre` whose four side neighbours
/// are loaded (so no border face is meshed against a missing neighbour), nearest first, while fewer
/// than `maxInFlight` jobs are queued or running, at most `maxNew` of them per call (each costs a
/// snapshot on the main thread). Returns the number of jobs submitted. Main thread.
size_t dispatchNearestMeshJobs(world::World& world, utils::ThreadPool& pool, std::mutex& resultMutex,
                               std::deque<MeshResult>& results, world::ChunkKey centre, int radius,
                               size_t maxInFlight, size_t maxNew = SIZE_MAX, const MeshBuilder& build = {});

/// Takes every finished result (one lock), hands each to `upload` in completion order and clears
/// `meshing` of its chunk; a failed result uploads nothing and sets the chunk dirty again. A list that
/// `upload` leaves in place is recycled for later meshes (world::recycleMeshVertices). Returns the
/// number of results applied. Main thread.
size_t drainMeshResults(world::World& world, std::mutex& resultMutex, std::deque<MeshResult>& results,
                        const MeshUpload& upload);

} // namespace stream
