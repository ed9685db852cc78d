// A streamed world without a window (see headless_world.h). Main thread.
#include "core/stream/headless_world.h"

#include "core/stream/mesh_pipeline.h"
#include "world/chunk_stream.h"

namespace stream {

HeadlessWorld::HeadlessWorld(HeadlessWorldOptions runOptions) : options(std::move(runOptions)) {
    meshPool = std::make_unique<utils::ThreadPool>(std::max<size_t>(1, options.meshWorkers));
    // Copied out of the options, so both fill functions keep their own reader and generator and
    // never reach back into this object.
    ChunkFill fileOnly = options.fill;
    ChunkFill streamed = [fileOnly, generator = options.generator](int32_t cx, int32_t cz,
                                                                   world::Chunk& chunk) {
        // True only for a chunk read from its file; a generated one returns false.
        if (fileOnly && fileOnly(cx, cz, chunk)) return true;
        generator.generate(chunk);
        return false;
    };
    if (options.startArea) {
        world.setChunkIo({fileOnly, options.writer, {}});
        world.generateStartArea();
        world.lightSavedEmitters();
    }
    streamer = std::make_unique<ChunkStreamer>(world, options.loaderThreads, streamed, options.writer);
    streamer->setViewDistance(options.viewDistance);
    // A chunk that leaves and streams in again must not count as meshed on the strength of its old
    // mesh.
    streamer->setOnDropped([this](world::ChunkKey key) { meshedKeys.erase(key); });
    if (options.startArea) streamer->replaceStartAreaRim(options.generator);
    // From here on every chunk has ground, from its file or generated: light and edits that reach a
    // chunk before it streamed in make it first instead of reading air.
    world.setChunkIo(
        {[this](int32_t cx, int32_t cz, world::Chunk& chunk) { return streamer->loadNow(cx, cz, chunk); },
         options.writer, [](int32_t, int32_t) { return true; }});
}

HeadlessWorld::~HeadlessWorld() {
    // Mesh jobs hold references to the result queue and its mutex, so their pool goes first. The
    // streamer follows while the key set its drop callback erases from still exists.
    meshPool.reset();
    streamer.reset();
}

void HeadlessWorld::frame(glm::vec3 feet) {
    centre = chunkOfPosition(feet);
    streamer->update(centre);
    // The first frame has no interval to measure, so the pacer assumes 1/60 s and 200 µs per mesh:
    // with two workers that gives 2 * 85 = 170 jobs, clamped to 66.
    if (!pacer) pacer.emplace(meshPool->workerCount());
    pacer->startFrame();
    dispatchNearestMeshJobs(world, *meshPool, resultMutex, results, centre, streamer->viewDistance(),
                            pacer->maxInFlight(), pacer->dispatchSeconds());
    const int radius = streamer->viewDistance();
    drainMeshResults(
        world, resultMutex, results,
        [this, radius](world::ChunkKey key, world::VertexList&&, world::VertexList&&) {
            // The player may have moved on, or the chunk been dropped, while its job ran.
            if (world::chunkDistance(key, centre) <= radius && world.findChunk(key.cx, key.cz))
                meshedKeys.insert(key);
            else
                meshedKeys.erase(key);
        },
        pacer->uploadBudget(), &*pacer);
}

bool HeadlessWorld::saveAll() {
    size_t failedWrites = streamer->finishWrites();
    return world.saveChangedChunks() == 0 && failedWrites == 0;
}

size_t HeadlessWorld::meshesInFlight() const {
    size_t n = 0;
    // Finished results still waiting for a drain count too, since only the drain clears the flag.
    for (const auto& entry : world.chunks()) n += entry.second->meshing ? 1 : 0;
    return n;
}

} // namespace stream
