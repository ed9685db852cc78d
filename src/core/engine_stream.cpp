// The engine's side of chunk streaming: the view distance setting, start-up (generated rim, the load
// hook for chunks needed at once), the per-frame update around the player, the hold at the border of
// what is loaded, and the F3 counts. Main thread; the streamer's loaders read and write chunk files.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <GL/glew.h>
#include <fmt/format.h>
#include <glm/vec2.hpp>
#include <spdlog/spdlog.h>

#include "core/engine.h"
#include "core/game/player_start.h"
#include "core/host_settings.h"
#include "core/host_world.h"
#include "core/menu/menu.h"
#include "core/stream/chunk_streamer.h"
#include "render/chunk_mesh_store.h"
#include "render/shader.h"
#include "save/atomic_file.h"
#include "save/player_data.h"
#include "save/save_manager.h"
#include "save/save_writer.h"
#include "world/chunk_stream.h"
#include "world/terrain_generator.h"
#include "world/world_limits.h"

namespace core {

namespace {

// The fog covers the last one and a half chunks of the view distance.
constexpr float FOG_DEPTH_BLOCKS = 24.0f;

} // namespace

void Engine::startStreaming() {
    const bool joining = !joinTarget().empty();
    // A joiner only makes chunks from the host's answers, which costs what reading a file does.
    const size_t loaders = stream::loaderThreadsFor(
        joining ? world::WorldGenerator::flat() : worldInfo.generator, std::thread::hardware_concurrency());
    if (joining) {
        // The host is the source (engine_net.cpp connects it): nothing here is read, generated or written.
        streamer = std::make_unique<stream::ChunkStreamer>(world, loaders, nullptr, nullptr);
        streamer->setViewDistance(int(VIEW_DISTANCE.read(settings)));
        menu::graphicsViewDistance = streamer->viewDistance();
        streamer->setOnDropped([this](world::ChunkKey key) { dropChunkMesh(key); });
        world.setChunkIo({[](int32_t, int32_t, world::Chunk&) { return false; }, nullptr,
                          [](int32_t, int32_t) { return false; }});
        spdlog::info("[stream] view distance {} chunks, from the host", streamer->viewDistance());
        return;
    }
    streamer = std::make_unique<stream::ChunkStreamer>(
        world, loaders, fillFromFileOrGround(worldInfo.generator), save::SaveManager::saveChunk);
    streamer->setViewDistance(int(VIEW_DISTANCE.read(settings)));
    menu::graphicsViewDistance = streamer->viewDistance();
    streamer->setOnDropped([this](world::ChunkKey key) { dropChunkMesh(key); });
    // Changed chunks that leave go through the save writer, like every other save.
    streamer->setWriteSubmitter([this](world::ChunkKey key, const world::Chunk& chunk) -> uint64_t {
        if (joined()) return 0; // the host keeps the world; a joiner writes nothing of it
        save::SaveBatch batch;
        batch.chunks.push_back(
            save::ChunkCells::copyOf(key, chunk, [this](size_t mixedCells, size_t lightBytes) {
                return saving.saveWriter->recycledStorage(mixedCells, lightBytes);
            }));
        return saving.saveWriter->submit(std::move(batch));
    });
    streamer->replaceStartAreaRim(worldInfo.generator);
    // From here on every chunk has ground, from its file or generated: light and edits that reach a
    // chunk before it streamed in make it first instead of reading air.
    world.setChunkIo(
        {[this](int32_t cx, int32_t cz, world::Chunk& chunk) { return streamer->loadNow(cx, cz, chunk); },
         save::SaveManager::saveChunk, [](int32_t, int32_t) { return true; }});
    spdlog::info("[stream] view distance {} chunks, {} loader thread(s)", streamer->viewDistance(), loaders);
}

world::ChunkKey Engine::playerChunk() const {
    const glm::vec3& eye = playerController.view.cameraPos;
    return world::chunkAt(eye.x, eye.z);
}

bool Engine::viewLoadedAndMeshed(world::ChunkKey centre) const {
    const int radius = streamer->viewDistance();
    for (int32_t dz = -radius; dz <= radius; ++dz)
        for (int32_t dx = -radius; dx <= radius; ++dx) {
            const world::Chunk* chunk = world.findChunk(centre.cx + dx, centre.cz + dz);
            if (!chunk || chunk->dirty || chunk->meshing) return false;
        }
    return true;
}

void Engine::updateStreaming() {
    const world::ChunkKey centre = playerChunk();
    streamer->update(streamingCentres());
    updateLoadingScreen(); // engine_loading.cpp
    if (options.timeView) timeTheView(centre);
    if (viewAreaAnnounced) return;
    // Once per run, the first time everything in view is loaded and meshed: a mark for the log.
    if (!viewLoadedAndMeshed(centre)) return;
    viewAreaAnnounced = true;
    spdlog::info("[stream] view area loaded and meshed around chunk {}, {}", centre.cx, centre.cz);
}

// --time-view: the time from the first frame, or from the frame the view fell behind (the player moved
// faster than it filled), until every chunk in it is loaded and meshed again.
void Engine::timeTheView(world::ChunkKey centre) {
    const auto now = std::chrono::steady_clock::now();
    if (!viewTiming.started) {
        viewTiming.started = true;
        viewTiming.behindSince = now;
    }
    if (!viewLoadedAndMeshed(centre)) {
        if (!viewTiming.behindSince) viewTiming.behindSince = now;
        return;
    }
    if (!viewTiming.behindSince) return;
    const double seconds = std::chrono::duration<double>(now - *viewTiming.behindSince).count();
    const int side = 2 * streamer->viewDistance() + 1;
    spdlog::info("[stream] {} {} chunks of view distance {} loaded and meshed in {:.3f} s",
                 viewTiming.caughtUpBefore ? "caught up:" : "the whole view:", side * side,
                 streamer->viewDistance(), seconds);
    viewTiming.caughtUpBefore = true;
    viewTiming.behindSince.reset();
}

void Engine::judgeStartPosition(float dtSeconds) {
    if (!startCheck.pending) return;
    game::PlayerView& player = playerController.view;
    const game::StartVerdict verdict = game::judgeStartPosition(world, player.cameraPos, player.boxMin,
                                                                player.boxMax, startCheck.waitedSeconds);
    startCheck.waitedSeconds += std::max(dtSeconds, 0.0f);
    if (verdict == game::StartVerdict::Waiting) return;
    startCheck.pending = false;
    if (verdict == game::StartVerdict::Stands) return;
    const std::string path = save::PlayerData::filePath();
    const glm::vec3 eye = player.cameraPos;
    if (verdict == game::StartVerdict::Buried) {
        spdlog::warn(
            "[save] Player file {} is damaged: position ({}, {}, {}) lies inside solid ground. Starting at "
            "the spawn; the original is kept as {}.damaged before it is replaced",
            path, eye.x, eye.y, eye.z, path);
        save::keepOriginalBeforeReplacing(path);
    } else {
        spdlog::warn(
            "[stream] The ground under the player at ({}, {}, {}) did not load within {} s: starting at "
            "the spawn",
            eye.x, eye.y, eye.z, game::START_GROUND_DEADLINE_SECONDS);
    }
    player.cameraPos = game::START_EYE_POSITION;
    player.velocity = glm::vec3(0.0f);
}

void Engine::holdPlayerInLoadedArea(glm::vec3 eyeBefore) {
    const glm::vec3 eyeOffset{0.0f, game::EYE_HEIGHT_BLOCKS, 0.0f};
    game::PlayerView& player = playerController.view;
    glm::vec3 feet = stream::holdAtLoadedBorder(world, eyeBefore - eyeOffset, player.cameraPos - eyeOffset);
    glm::vec3 eye = feet + eyeOffset;
    if (eye == player.cameraPos) return;
    if (eye.x != player.cameraPos.x) player.velocity.x = 0.0f;
    if (eye.z != player.cameraPos.z) player.velocity.z = 0.0f;
    if (eye.y != player.cameraPos.y) player.velocity.y = 0.0f;
    player.cameraPos = eye;
    playerController.body.feet = feet;
    playerController.lastEye = eye;
}

void Engine::setFogUniforms() {
    // The fog ends where the loaded area does and blends into whatever the sky is cleared to now.
    GLfloat sky[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, sky);
    const float end = float(world::CHUNK_WIDTH * streamer->viewDistance());
    gfx.shader->setVec3("u_FogColor", glm::vec3(sky[0], sky[1], sky[2]));
    // render.fog off: an empty range, which the shader leaves unfogged.
    gfx.shader->setVec2("u_FogRange", fogEnabled ? glm::vec2(end - FOG_DEPTH_BLOCKS, end) : glm::vec2(0.0f));
    gfx.shader->setVec2("u_FogOrigin",
                        glm::vec2(playerController.view.cameraPos.x, playerController.view.cameraPos.z));
}

std::vector<std::string> Engine::streamingOverlayLines() const {
    // Loaded chunks and meshes in flight have their lines above.
    stream::StreamCounts counts = streamer->counts();
    return {
        fmt::format("Chunks in Warteschlange: {}, beim Laden/Generieren: {}", counts.queued,
                    counts.generating),
        fmt::format("Sichtweite: {} Chunks", streamer->viewDistance()),
    };
}

} // namespace core
