// The engine's two steps of the meshing pipeline: dispatch in update(), drain at the start of render(),
// in the mesh form the render.mesh setting names. Main thread; the pipeline itself lives in
// core/stream so it is tested without a window.
#include <utility>

#include <spdlog/spdlog.h>

#include "core/engine.h"
#include "core/stream/chunk_streamer.h"
#include "core/stream/mesh_pipeline.h"
#include "render/chunk_mesh_store.h"
#include "render/packed_mesh_store.h"
#include "utils/log_text.h"
#include "world/chunk_stream.h"

namespace core {

namespace {
// "packed": packed quads pulled by the vertex shader, merged, drawn with one multi-draw per pass;
// "designed": the designed 32-byte vertices, one draw per chunk (the reference the packed form is
// compared with).
const utils::StringSetting RENDER_MESH{"render.mesh", "packed"};
} // namespace

stream::MeshForm readMeshForm(const utils::Settings& settings) {
    const std::string form = RENDER_MESH.read(settings);
    if (form == "designed") return stream::MeshForm::Designed;
    if (form != "packed")
        spdlog::warn(
            "[render] render.mesh \"{}\" is neither \"packed\" nor \"designed\"; drawing packed quads",
            utils::clipForLog(form));
    return stream::MeshForm::Packed;
}

void Engine::dropChunkMesh(world::ChunkKey key) {
    if (gfx.meshStore) gfx.meshStore->upload(key, {}, {});
    if (gfx.packedStore) gfx.packedStore->remove(key);
}

void Engine::dispatchMeshJobs() {
    const stream::MeshForm form = gfx.packedMeshes ? stream::MeshForm::Packed : stream::MeshForm::Designed;
    // Nearest first, enough in flight to keep the workers busy until the next frame yet few enough that
    // a chunk the player walks towards never waits behind a long queue of farther ones, and snapshots
    // for a share of the frame: the pace is the workers', whatever the frame rate.
    if (!meshing.pacer) meshing.pacer.emplace(meshing.threadPool->workerCount());
    meshing.pacer->startFrame();
    stream::dispatchNearestMeshJobs(world, *meshing.threadPool, meshing.meshResultMutex, meshing.meshResults,
                                    playerChunk(), streamer->viewDistance(), meshing.pacer->maxInFlight(),
                                    meshing.pacer->dispatchSeconds(), {}, form);
}

void Engine::drainMeshResults() {
    const world::ChunkKey centre = playerChunk();
    const int radius = streamer->viewDistance();
    // A chunk that left the view while it was meshed is not uploaded.
    auto stillShown = [this, centre, radius](world::ChunkKey key) {
        return world::chunkDistance(key, centre) <= radius && world.findChunk(key.cx, key.cz);
    };
    stream::drainMeshResults(
        world, meshing.meshResultMutex, meshing.meshResults,
        [this, stillShown](world::ChunkKey key, world::VertexList&& vertices,
                           world::VertexList&& translucent) {
            if (!gfx.meshStore) return;
            if (!stillShown(key))
                gfx.meshStore->upload(key, {}, {});
            else
                gfx.meshStore->upload(key, vertices, translucent);
        },
        meshing.pacer ? meshing.pacer->uploadBudget() : stream::UploadBudget{},
        meshing.pacer ? &*meshing.pacer : nullptr,
        [this, stillShown](world::ChunkKey key, world::PackedMesh&& mesh) {
            if (!gfx.packedStore) return;
            if (!stillShown(key))
                gfx.packedStore->remove(key);
            else
                gfx.packedStore->upload(key, std::move(mesh));
        });
}

} // namespace core
