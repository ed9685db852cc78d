// The engine's two steps of the meshing pipeline: dispatch in update(), drain at the start of render().
// Main thread; the pipeline itself lives in core/pipeline so it is tested without a window.
#include <utility>

#include "core/engine.h"
#include "core/pipeline/mesh_pipeline.h"
#include "render/chunk_mesh_store.h"

namespace core {

void Engine::dispatchMeshJobs() {
    core::dispatchMeshJobs(world, *threadPool, meshResultMutex, meshResults);
}

void Engine::drainMeshResults() {
    core::drainMeshResults(world, meshResultMutex, meshResults,
                           [this](world::ChunkKey key, std::vector<world::ChunkVertex>&& vertices) {
                               if (meshStore) meshStore->upload(key, vertices);
                           });
}

} // namespace core
