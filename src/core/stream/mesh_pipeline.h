// Meshing pipeline: dispatch of dirty chunks to mesh jobs and the drain of finished meshes.
// Dispatch and drain run on the main thread; the jobs run on pool workers and touch only their own
// snapshot and, for one push, the result queue under its mutex.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

#include "core/stream/mesh_result.h"
#include "utils/thread_pool.h"
#include "world/chunk_vertex.h"
#include "world/mesher.h"
#include "world/world.h"

namespace stream {

/// Receives one finished mesh on the main thread, its opaque and translucent lists; they may be
/// moved from.
using MeshUpload =
    std::function<void(world::ChunkKey key, world::VertexList&& vertices, world::VertexList&& translucent)>;

/// Receives one finished mesh in packed form (MeshForm::Packed) on the main thread; it may be moved from.
using PackedMeshUpload = std::function<void(world::ChunkKey key, world::PackedMesh&& mesh)>;

/// What the jobs hand back: the designed vertex lists, or those lists packed into quads
/// (world::packChunkMeshes) on the worker.
enum class MeshForm { Designed, Packed };

/// Meshes one snapshot on a worker (world::meshChunk unless a test puts another in, whose list is
/// the opaque one).
using MeshBuilder = std::function<world::VertexList(const world::MeshSnapshot& snapshot)>;

/// Visits every chunk in map order; each one that is dirty and not meshing is set meshing, cleared
/// dirty, snapshotted and submitted as a job that meshes the snapshot and appends its MeshResult to
/// `results` under `resultMutex`; a job that throws appends a failed result instead, so its chunk
/// never stays in flight. Returns the number of jobs submitted. Main thread.
size_t dispatchMeshJobs(world::World& world, utils::ThreadPool& pool, std::mutex& resultMutex,
                        std::deque<MeshResult>& results, const MeshBuilder& build = {},
                        MeshForm form = MeshForm::Designed);

/// The streaming form of dispatch: only chunks within `radius` of `centre` whose four side neighbours
/// are loaded (so no border face is meshed against a missing neighbour), nearest first, while fewer
/// than `maxInFlight` jobs are queued or running, and for as long as the snapshots of this call have
/// taken less than `budgetSeconds` of the main thread (at least one job is submitted). Returns the
/// number of jobs submitted. Main thread.
size_t dispatchNearestMeshJobs(world::World& world, utils::ThreadPool& pool, std::mutex& resultMutex,
                               std::deque<MeshResult>& results, world::ChunkKey centre, int radius,
                               size_t maxInFlight,
                               double budgetSeconds = std::numeric_limits<double>::infinity(),
                               const MeshBuilder& build = {}, MeshForm form = MeshForm::Designed);

/// What one drain may upload: stop once the uploads took `seconds` or handed over `bytes` of vertices
/// (at least one result is applied); the rest stays queued, in order, for the next drain.
struct UploadBudget {
    double seconds = std::numeric_limits<double>::infinity();
    size_t bytes = SIZE_MAX;
};

/// Paces the streaming pipeline by time, not by frame count: it measures the time between frames and
/// the workers' mean time per mesh, and from them gives each frame's main-thread budgets (a share of
/// the frame, never below a floor) and the number of jobs to keep in flight so the workers do not run
/// dry between two frames, however long a frame takes. Main thread.
class MeshPacer {
  public:
    explicit MeshPacer(size_t workers);
    /// Called once at the start of each frame's dispatch: measures the time since the last call.
    void startFrame();
    /// Takes `seconds` as the time between frames (clamped: longer is a stall, not a frame rate).
    void noteFrame(double seconds);
    /// A finished job's worker time (drainMeshResults reports them).
    void noteJob(double seconds);

    size_t maxInFlight() const;
    double dispatchSeconds() const;
    UploadBudget uploadBudget() const;
    double frameSeconds() const { return frameInterval; }

  private:
    size_t workers;
    double frameInterval = 1.0 / 60.0;
    double meanJobSeconds = 200e-6;
    std::chrono::steady_clock::time_point lastFrame{};
};

/// Takes the finished results (one lock), hands each to `upload` in completion order and clears
/// `meshing` of its chunk; a failed result uploads nothing and sets the chunk dirty again. Once
/// `budget` is spent the results not applied go back to the front of `results`, in order. A list
/// that `upload` leaves in place is recycled for later meshes (world::recycleMeshVertices). The
/// workers' times of the applied jobs go to `pacer` when given. A packed result goes to `packedUpload`.
/// Returns the number of results applied. Main thread.
size_t drainMeshResults(world::World& world, std::mutex& resultMutex, std::deque<MeshResult>& results,
                        const MeshUpload& upload, const UploadBudget& budget = {}, MeshPacer* pacer = nullptr,
                        const PackedMeshUpload& packedUpload = {});

} // namespace stream
