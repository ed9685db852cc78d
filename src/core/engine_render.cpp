// Frame rendering: drain finished meshes, clear to the sky of the time of day, draw every chunk and the HUD
// at the current framebuffer size, swap, poll; screenshots on F2 and for --screenshot. Main thread (owns the
// GL context). Writes PNG files under screenshots/ (F2) or at the path the command line named, whole or not
// at all.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <vector>

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <glm/gtc/matrix_transform.hpp>
#include <spdlog/spdlog.h>
#include <stb/stb_image_write.h>

#include "core/engine.h"
#include "core/game/frame_clock.h"
#include "core/game/player.h"
#include "os/os_files.h"
#include "platform/input_events.h"
#include "render/chunk_mesh_store.h"
#include "render/frustum.h"
#include "render/packed_mesh_store.h"
#include "render/shader.h"
#include "render/sky.h"
#include "render/texture.h"
#include "save/atomic_file.h"
#include "world/raycast.h"
#include "world/world_limits.h"

namespace core {

namespace {

// "screenshots/quaderra-2024-05-01_13-45-07-123.png": local time to the millisecond, so two presses in
// one second do not overwrite each other.
std::string timestampedScreenshotPath() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local = os::localTime(seconds);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    char name[64];
    std::snprintf(name, sizeof name, "quaderra-%s-%03d.png", stamp, int(millis));
    return (std::filesystem::path("screenshots") / name).string();
}

// The whole picture or a failure: a file is written beside the target and renamed over it once it is
// complete on disk, so a full disk leaves no cut-off image. A character device (/dev/stdout, a pipe's
// end) gets the bytes directly, every write checked; any other non-regular target is refused.
bool writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        if (!std::filesystem::is_character_file(status)) {
            spdlog::error("Screenshot target {} is not a regular file", path);
            return false;
        }
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) return false;
        bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fflush(file) == 0;
        return std::fclose(file) == 0 && ok;
    }
    return save::atomicWriteFile(path, bytes);
}

} // namespace

void Engine::render() {
    drainMeshResults();

    // The framebuffer follows the window: viewport, aspect ratio and HUD layout use its size every
    // frame. A minimised window has no pixels; nothing is drawn and nothing divides by its size.
    int fbWidth = 0, fbHeight = 0;
    glfwGetFramebufferSize(window, &fbWidth, &fbHeight);
    bool visible = fbWidth > 0 && fbHeight > 0;
    if (fbWidth != gfx.framebufferWidth || fbHeight != gfx.framebufferHeight)
        spdlog::info("Framebuffer {} x {}", fbWidth, fbHeight);
    gfx.framebufferWidth = fbWidth;
    gfx.framebufferHeight = fbHeight;

    if (visible) {
        glViewport(0, 0, fbWidth, fbHeight);
        // With the eye inside water or lava the view is tinted and fogged into the fluid's colour,
        // and what lies beyond the fog (the sky) is that colour too.
        const glm::vec4 immersion = immersionAt(playerController.view.cameraPos);
        const glm::vec3 daylight = render::skyColour(timeOfDay);
        const glm::vec3 sky = immersion.a > 0.0f
                                  ? glm::vec3(immersion) * std::max(0.25f, render::dayFactor(timeOfDay))
                                  : daylight;
        glClearColor(sky.r, sky.g, sky.b, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

        if (gfx.texture) gfx.texture->bind(0);
        gfx.shader->use();
        glm::mat4 projection = glm::perspective(glm::radians(gfx.fieldOfViewDegrees),
                                                float(fbWidth) / float(fbHeight), 0.1f, 1000.0f);
        const game::PlayerView& camera = playerController.view;
        glm::mat4 view =
            glm::lookAt(camera.cameraPos, camera.cameraPos + camera.cameraFront, camera.cameraUp);
        gfx.shader->setMat4("view", view);
        gfx.shader->setMat4("projection", projection);
        gfx.shader->setFloat("u_Time", timeOfDay);
        setFogUniforms();
        gfx.shader->setVec4("u_Immersion", immersion);
        gfx.shader->setFloat("u_Translucent", 0.0f);

        // The opaque pass; the chunks with translucent faces are noted for the pass after it.
        const render::Frustum frustum(projection * view);
        std::vector<std::pair<float, world::ChunkKey>> translucent;
        std::vector<world::ChunkKey> shown; // packed quads: the command list of the one multi-draw
        for (const auto& [key, chunk] : world.chunks()) {
            int32_t originX = 16 * key.cx;
            int32_t originZ = 16 * key.cz;
            // Only what the camera can see; the mesh reaches one layer above the highest block.
            glm::vec3 boxMin(float(originX), 0.0f, float(originZ));
            glm::vec3 boxMax(float(originX + 16), float(chunk->topNonAirLayer() + 2), float(originZ + 16));
            if (!frustum.intersectsBox(boxMin, boxMax)) continue;
            bool hasTranslucent = false;
            if (gfx.packedStore) {
                if (!gfx.packedStore->has(key)) continue;
                shown.push_back(key);
                hasTranslucent = gfx.packedStore->hasTranslucent(key);
            } else {
                glm::mat4 model =
                    glm::translate(glm::mat4(1.0f), glm::vec3(float(originX), 0.0f, float(originZ)));
                gfx.shader->setMat4("model", model);
                gfx.meshStore->draw(key);
                hasTranslucent = gfx.meshStore->hasTranslucent(key);
            }
            if (hasTranslucent) {
                const glm::vec2 centre(float(originX + 8) - camera.cameraPos.x,
                                       float(originZ + 8) - camera.cameraPos.z);
                translucent.emplace_back(centre.x * centre.x + centre.y * centre.y, key);
            }
        }
        if (gfx.packedStore) gfx.packedStore->drawOpaque(shown);
        gfx.mobRenderer.draw(shownMobs(), world, view, projection, timeOfDay);
        drawTranslucentPass(translucent);

        // The cell the next click removes, over the world and under the HUD.
        world::RaycastHit target =
            world::raycastBlock(camera.cameraPos, camera.cameraFront, game::REACH_BLOCKS, world);
        if (target.hit) gfx.targetOutline.draw(target.block, projection * view);
        drawNetPlayFigures(view, projection, fbWidth, fbHeight);

        gfx.crosshair.draw(fbWidth, fbHeight);
        gfx.hotbar.draw(fbWidth, fbHeight, inventory);
    }
    drawMenuAndOverlays();

    // F2 on its press, not while held: one picture per press (presses within one frame show the same).
    if (platform::takeKeyPresses(GLFW_KEY_F2) > 0 && visible) writeScreenshot(timestampedScreenshotPath());
    if (!options.screenshotPath.empty() && glfwWindowShouldClose(window) &&
        !writeScreenshot(options.screenshotPath))
        exitCode = 1;

    glfwSwapBuffers(window);
    glfwPollEvents();
}

void Engine::measureFrame(float dtSeconds) {
    // From the first frame after the view is loaded and meshed: what is then drawn is the whole view.
    if (options.measureFrames <= 0 || frameMeasure.logged || !viewAreaAnnounced) return;
    frameMeasure.seconds.push_back(double(dtSeconds));
    if (int64_t(frameMeasure.seconds.size()) < options.measureFrames) return;
    const game::FrameTimeSummary summary = game::summariseFrameTimes(std::move(frameMeasure.seconds));
    spdlog::info("Frame time over {} frames: mean {:.2f} ms, p99 {:.2f} ms", options.measureFrames,
                 summary.meanMs, summary.p99Ms);
    if (gfx.packedStore)
        spdlog::info("[render] packed quads of {} chunks: {:.1f} MB in a pool of {:.1f} MB",
                     gfx.packedStore->chunkCount(), double(gfx.packedStore->usedBytes()) / 1e6,
                     double(gfx.packedStore->poolBytes()) / 1e6);
    frameMeasure.seconds.clear();
    frameMeasure.logged = true;
}

glm::vec4 Engine::immersionAt(glm::vec3 eye) const {
    const world::Block cell =
        world.getBlock(world::cellCoord(eye.x), world::cellCoord(eye.y), world::cellCoord(eye.z));
    if (world::isWaterId(cell.id)) return {0.09f, 0.24f, 0.46f, 0.09f};
    if (world::isLavaId(cell.id)) return {0.85f, 0.32f, 0.05f, 0.9f};
    return glm::vec4(0.0f);
}

void Engine::drawTranslucentPass(std::vector<std::pair<float, world::ChunkKey>>& chunks) {
    if (chunks.empty()) return;
    // Far chunks first, and no depth writes: blended faces never hide the ones behind them, while
    // the opaque pass's depth still hides what lies behind walls.
    std::sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    gfx.shader->use();
    gfx.shader->setFloat("u_Translucent", 1.0f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    const game::PlayerView& camera = playerController.view;
    const world::ChunkKey here = playerChunk();
    std::vector<world::ChunkKey> farToNear;
    for (const auto& [distance, key] : chunks) {
        // Inside a chunk the faces are ordered too, for the chunks around the eye, where the order
        // shows (water seen through glass, a surface over a stream); again whenever the eye has
        // moved half a block.
        if (std::abs(key.cx - here.cx) <= 1 && std::abs(key.cz - here.cz) <= 1) {
            const float eye[3] = {camera.cameraPos.x - float(16 * key.cx), camera.cameraPos.y,
                                  camera.cameraPos.z - float(16 * key.cz)};
            if (gfx.packedStore)
                gfx.packedStore->sortTranslucent(key, eye, 0.5f);
            else
                gfx.meshStore->sortTranslucent(key, eye, 0.5f);
        }
        if (gfx.packedStore) {
            farToNear.push_back(key);
            continue;
        }
        gfx.shader->setMat4("model", glm::translate(glm::mat4(1.0f),
                                                    glm::vec3(float(16 * key.cx), 0.0f, float(16 * key.cz))));
        gfx.meshStore->drawTranslucent(key);
    }
    if (gfx.packedStore) gfx.packedStore->drawTranslucent(farToNear);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    gfx.shader->setFloat("u_Translucent", 0.0f);
}

bool Engine::writeScreenshot(const std::string& path) {
    int fbWidth = 0, fbHeight = 0;
    glfwGetFramebufferSize(window, &fbWidth, &fbHeight);
    if (fbWidth <= 0 || fbHeight <= 0) {
        spdlog::error("Screenshot could not be written to {}: the window has no pixels", path);
        return false;
    }
    std::vector<unsigned char> pixels(size_t(fbWidth) * size_t(fbHeight) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, fbWidth, fbHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // GL rows run bottom-up; image files run top-down.
    std::vector<unsigned char> flipped(pixels.size());
    size_t rowBytes = size_t(fbWidth) * 4;
    for (int y = 0; y < fbHeight; ++y)
        std::copy_n(pixels.data() + size_t(fbHeight - 1 - y) * rowBytes, rowBytes,
                    flipped.data() + size_t(y) * rowBytes);
    // The world pass scales alpha with the light; a screenshot is an opaque picture of what is shown.
    for (size_t i = 3; i < flipped.size(); i += 4) flipped[i] = 255;
    std::vector<uint8_t> png;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<uint8_t>*>(context);
            out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &png, fbWidth, fbHeight, 4, flipped.data(), int(rowBytes));
    bool written = !png.empty() && writeWholeFile(path, png);
    if (written)
        spdlog::info("Screenshot written to {}", path);
    else
        spdlog::error("Screenshot could not be written to {}", path);
    return written;
}

} // namespace core
