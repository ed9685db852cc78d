// The engine's two steps of the meshing pipeline: dispatch in update(), drain at the start of render().
// Main thread; the pipeline itself lives in core/pipeline so it is tested without a window.
#include <utility>

#include "core/engine.h"
#include "core/stream/chunk_streamer.h"
#include "core/stream/mesh_pipeline.h"
#include "render/chunk_mesh_store.h"
#include "world/chunk_stream.h"

namespace core {

void Engine::dispatchMeshJobs() {
    if (!streamer) {
        stream::dispatchMeshJobs(world, *meshing.threadPool, meshing.meshResultMutex, meshing.meshResults);
        return;
    }
    // Nearest first, enough in flight to keep the workers busy until the next frame yet few enough that
    // a chunk the player walks towards never waits behind a long queue of farther ones, and snapshots
    // for a share of the frame: the pace is the workers', whatever the frame rate.
    if (!meshing.pacer) meshing.pacer.emplace(meshing.threadPool->workerCount());
    meshing.pacer->startFrame();
    stream::dispatchNearestMeshJobs(world, *meshing.threadPool, meshing.meshResultMutex, meshing.meshResults,
                                    playerChunk(), streamer->viewDistance(), meshing.pacer->maxInFlight(),
                                    meshing.pacer->dispatchSeconds());
}

void Engine::drainMeshResults() {
    const world::ChunkKey centre = playerChunk();
    const int radius = streamer ? streamer->viewDistance() : stream::MAX_VIEW_DISTANCE;
    stream::drainMeshResults(
        world, meshing.meshResultMutex, meshing.meshResults,
        [this, centre, radius](world::ChunkKey key, world::VertexList&& vertices,
                               world::VertexList&& translucent) {
            if (!gfx.meshStore) return;
            // A chunk that left the view while it was meshed is not uploaded.
            if (world::chunkDistance(key, centre) > radius || !world.findChunk(key.cx, key.cz))
                gfx.meshStore->upload(key, {}, {});
            else
                gfx.meshStore->upload(key, vertices, translucent);
        },
        meshing.pacer ? meshing.pacer->uploadBudget() : stream::UploadBudget{},
        meshing.pacer ? &*meshing.pacer : nullptr);
}

} // namespace core
