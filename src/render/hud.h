// HUD: the crosshair and the hotbar, drawn over the world at the end of every frame. Main thread.
#pragma once

#include <cstdint>

#include <glm/vec4.hpp>

#include "world/inventory.h"

namespace render {

class Shader;

inline constexpr const char* HOTBAR_SHADER_PATH = "assets/shaders/hud.glsl";

class Crosshair {
public:
    void init();
    void draw(int width, int height) const;

    uint32_t vao = 0;
    uint32_t vbo = 0;
};

class HotbarRenderer {
public:
    void init();
    void draw(int width, int height, const world::Inventory& inventory) const;

    Shader* shader = nullptr;
    uint32_t vbo = 0;
    uint32_t vao = 0;

private:
    void drawQuad(float x, float y, float w, float h, const glm::vec4& color) const;
};

} // namespace render
