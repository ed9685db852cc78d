// A streamed world without a window: the world, the chunk streamer, the mesh pool and its result
// queue, run frame by frame for a player position, exactly as the engine runs them (meshes are kept
// as a set of meshed chunks instead of being uploaded). Drives the streaming tests and benchmarks.
// Main thread; the pools' workers run the loader and mesh jobs.
#pragma once

#include <cmath>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include <glm/vec3.hpp>

#include "core/stream/chunk_streamer.h"
#include "core/stream/mesh_pipeline.h"
#include "core/stream/mesh_result.h"
#include "utils/thread_pool.h"
#include "world/world.h"
#include "world/world_limits.h"

namespace stream {

struct HeadlessWorldOptions {
    int viewDistance = DEFAULT_VIEW_DISTANCE;
    size_t meshWorkers = 2;
    size_t loaderThreads = 1;
    bool startArea = true;           // build the start area (and its generated rim) first, as the game does
    ChunkFill fill;                  // reads a chunk's file; empty: every chunk is generated
    world::WorldGenerator generator; // the ground of chunks without a file (flat by default)
    ChunkWriter writer;              // writes a chunk's file; empty: nothing is written
};

class HeadlessWorld {
  public:
    explicit HeadlessWorld(HeadlessWorldOptions options);
    /// Waits for the pools; writes nothing (see saveAll).
    ~HeadlessWorld();

    /// One frame for the player's feet at `feet`: streaming, mesh dispatch nearest first, drain.
    void frame(glm::vec3 feet);
    /// Writes every changed loaded chunk (as the game's shutdown does) and waits for the writes of
    /// chunks that left. True when all succeeded.
    bool saveAll();

    /// Has a current mesh: meshed since it was last linked and kept within the view distance.
    bool meshed(world::ChunkKey key) const { return meshedKeys.count(key) != 0; }
    size_t meshesInFlight() const;

    world::World world;
    std::unique_ptr<ChunkStreamer> streamer;

  private:
    HeadlessWorldOptions options;
    world::ChunkKey centre;
    std::unordered_set<world::ChunkKey, world::ChunkKeyHash> meshedKeys;
    std::mutex resultMutex;
    std::deque<MeshResult> results;
    std::optional<MeshPacer> pacer;
    std::unique_ptr<utils::ThreadPool> meshPool; // last: its jobs push into `results`
};

/// The chunk a world position lies in.
inline world::ChunkKey chunkOfPosition(glm::vec3 p) {
    return world::chunkAt(p.x, p.z);
}

} // namespace stream
