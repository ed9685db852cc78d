// The loading screen: while the chunks within two of the player are not all loaded, lit and meshed (at
// start, and after a jump too far for the streamer to have kept up), a panel over the sky shows how
// many are ready and what they wait for; a start that fails shows its reason there before the game
// ends. Main thread; reads the chunk map and, while loading, which chunk files exist.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <spdlog/spdlog.h>

#include "core/engine.h"
#include "core/stream/chunk_streamer.h"
#include "platform/console_events.h"
#include "platform/input_events.h"
#include "render/sky.h"
#include "save/save_manager.h"

namespace core {

namespace {

// The square of chunks around the player the screen waits for.
constexpr int NEAR_RADIUS = 2;
constexpr size_t NEAR_CHUNKS = (2 * NEAR_RADIUS + 1) * (2 * NEAR_RADIUS + 1);
// A move of more than this many chunks in one frame is a jump (a teleport, a rescue to the spawn).
constexpr int JUMP_CHUNKS = 2;

} // namespace

void Engine::beginLoadingScreen(const char* why) {
    loading.active = true;
    loading.bestReady = 0;
    loading.phase = utils::TextId::LoadingReading;
    spdlog::info("[loading] screen shown ({})", why);
}

void Engine::updateLoadingScreen() {
    const world::ChunkKey centre = playerChunk();
    if (loading.lastCentre && !loading.active &&
        std::max(std::abs(centre.cx - loading.lastCentre->cx), std::abs(centre.cz - loading.lastCentre->cz)) >
            JUMP_CHUNKS &&
        !streamer->areaLoaded(centre, NEAR_RADIUS))
        beginLoadingScreen("a jump");
    loading.lastCentre = centre;
    if (!loading.active) return;

    // Each chunk's step: not in the map yet (read from its file or generated), linked with its mesh
    // not yet started (its light settles with its neighbours' at link), meshing, or ready.
    size_t ready = 0;
    int earliest = 3; // 0 reading, 1 generating, 2 lighting, 3 meshing
    for (int dz = -NEAR_RADIUS; dz <= NEAR_RADIUS; ++dz)
        for (int dx = -NEAR_RADIUS; dx <= NEAR_RADIUS; ++dx) {
            const world::Chunk* chunk = world.findChunk(centre.cx + dx, centre.cz + dz);
            if (!chunk) {
                std::error_code ec;
                const bool hasFile =
                    !joined() && std::filesystem::exists(
                                     save::SaveManager::chunkFilePath(centre.cx + dx, centre.cz + dz), ec);
                earliest = std::min(earliest, hasFile || joined() ? 0 : 1);
            } else if (chunk->meshing) {
                earliest = std::min(earliest, 3);
            } else if (chunk->dirty) {
                earliest = std::min(earliest, 2);
            } else {
                ++ready;
            }
        }
    constexpr utils::TextId PHASES[] = {utils::TextId::LoadingReading, utils::TextId::LoadingGenerating,
                                        utils::TextId::LoadingLighting, utils::TextId::LoadingMeshing};
    loading.phase = PHASES[earliest];
    // The bar only grows: a chunk meshed again (an edit, a neighbour linked) does not take it back.
    if (ready > loading.bestReady) {
        loading.bestReady = ready;
        spdlog::info("[loading] {} of {} chunks ready ({})", ready, NEAR_CHUNKS,
                     utils::text(utils::Language::English, loading.phase));
    }
    if (ready < NEAR_CHUNKS) return;
    loading.active = false;
    spdlog::info("[loading] near chunks ready; the screen closes");
}

void Engine::fillLoadingView(ui::LoadingScreenView& view) const {
    view.ready = loading.bestReady;
    view.wanted = NEAR_CHUNKS;
    view.phase = loading.phase;
    view.language = language;
    const glm::vec3 sky = render::skyColour(timeOfDay);
    view.sky[0] = sky.r;
    view.sky[1] = sky.g;
    view.sky[2] = sky.b;
}

void Engine::showStartFailure(const std::string& reason) {
    // Only a player can read it: not in automation runs, nor when the system is ending the process.
    if (!window || !ui::uiLayerReady() || options.frameLimit > 0 || platform::quitRequestedFromOutside())
        return;
    spdlog::info("[loading] the start failed; the reason is on the loading screen");
    glfwSetWindowShouldClose(window, GLFW_FALSE);
    setCursorCaptured(false);
    platform::InputEvents& events = platform::inputEvents();
    events.clearPending();
    ui::LoadingScreenView view;
    view.failure = reason;
    view.language = language;
    const glm::vec3 sky = render::skyColour(0.5f);
    while (!glfwWindowShouldClose(window)) {
        glfwWaitEventsTimeout(1.0 / 30.0);
        const int keys = events.takeKeyPresses(GLFW_KEY_ESCAPE) + events.takeKeyPresses(GLFW_KEY_ENTER) +
                         events.takeKeyPresses(GLFW_KEY_KP_ENTER);
        if (keys > 0) break;
        int fbWidth = 0, fbHeight = 0;
        glfwGetFramebufferSize(window, &fbWidth, &fbHeight);
        if (fbWidth <= 0 || fbHeight <= 0) continue;
        glViewport(0, 0, fbWidth, fbHeight);
        glClearColor(sky.r, sky.g, sky.b, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        ui::UiFrameRequest request;
        request.loading = &view;
        request.cursorFree = true;
        ui::drawUiFrame(request);
        glfwSwapBuffers(window);
    }
}

} // namespace core
