// Frame rendering: drain finished meshes, clear to the sky, draw every chunk and the HUD, swap, poll.
// Main thread (owns the GL context).
#include <algorithm>
#include <filesystem>
#include <vector>

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <glm/gtc/matrix_transform.hpp>
#include <spdlog/spdlog.h>
#include <stb/stb_image_write.h>

#include "core/engine.h"
#include "render/chunk_mesh_store.h"
#include "render/shader.h"
#include "render/texture.h"

namespace core {

void Engine::render() {
    drainMeshResults();

    glClearColor(0.5f, 0.7f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    if (texture) texture->bind(0);
    shader->use();
    glm::mat4 projection =
        glm::perspective(glm::radians(45.0f), float(width) / float(height), 0.1f, 1000.0f);
    glm::mat4 view = glm::lookAt(cameraPos, cameraPos + cameraFront, cameraUp);
    shader->setMat4("view", view);
    shader->setMat4("projection", projection);
    shader->setFloat("u_Time", timeOfDay);

    for (const auto& [key, chunk] : world.chunks()) {
        int32_t originX = 16 * key.cx;
        int32_t originZ = 16 * key.cz;
        glm::mat4 model = glm::translate(glm::mat4(1.0f), glm::vec3(float(originX), 0.0f, float(originZ)));
        shader->setMat4("model", model);
        meshStore->draw(key);
    }

    crosshair.draw(width, height);
    hotbar.draw(width, height, inventory);
    drawMenuAndOverlays();

    if (!options.screenshotPath.empty() && glfwWindowShouldClose(window)) writeScreenshot(options.screenshotPath);

    glfwSwapBuffers(window);
    glfwPollEvents();
}

void Engine::writeScreenshot(const std::string& path) {
    int fbWidth = 0, fbHeight = 0;
    glfwGetFramebufferSize(window, &fbWidth, &fbHeight);
    if (fbWidth <= 0 || fbHeight <= 0) return;
    std::vector<unsigned char> pixels(size_t(fbWidth) * size_t(fbHeight) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, fbWidth, fbHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // GL rows run bottom-up; image files run top-down.
    std::vector<unsigned char> flipped(pixels.size());
    size_t rowBytes = size_t(fbWidth) * 4;
    for (int y = 0; y < fbHeight; ++y)
        std::copy_n(pixels.data() + size_t(fbHeight - 1 - y) * rowBytes, rowBytes, flipped.data() + size_t(y) * rowBytes);
    std::error_code ec;
    std::filesystem::path file(path);
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    if (stbi_write_png(path.c_str(), fbWidth, fbHeight, 4, flipped.data(), int(rowBytes)))
        spdlog::info("Screenshot written to {}", path);
    else
        spdlog::error("Screenshot could not be written to {}", path);
}

} // namespace core
