// HUD: the crosshair and the hotbar (bar, selected-slot highlight, slot dividers, each slot's block tile
// and count), drawn over the world at the end of every frame. Main thread, while the GL context exists.
// Reads the HUD shader file at initialisation and the inventory every frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <glm/vec4.hpp>

#include "world/inventory.h"

namespace render {

class Shader;

inline constexpr const char* HOTBAR_SHADER_PATH = "assets/shaders/hud.glsl";

// The crosshair in pixels, the same at any window size: each arm reaches this far from the centre,
// the bars are this thick, and a dark rim this wide surrounds them.
inline constexpr int CROSSHAIR_ARM_PIXELS = 10;
inline constexpr int CROSSHAIR_THICKNESS_PIXELS = 2;
inline constexpr int CROSSHAIR_RIM_PIXELS = 1;

/// Builds the two stage texts of a HUD shader file: "#define VERTEX" or "#define FRAGMENT" goes on the
/// line after the "#version" line (at the very top when there is none).
std::string hudStageSource(const std::string& fileText, const char* stageDefine);

class Crosshair {
  public:
    Crosshair();
    ~Crosshair();
    Crosshair(const Crosshair&) = delete;
    Crosshair& operator=(const Crosshair&) = delete;

    /// Creates the cross's vertex array, buffer and its small program.
    void init();
    /// Draws the cross at the centre of a width x height viewport, square in pixels, with depth testing
    /// and blending off; depth testing is on after and the cross's vertex array stays bound.
    void draw(int width, int height) const;
    /// Frees the GL objects while the context still exists (engine shutdown). Safe to call twice.
    void release();

    uint32_t vao = 0;
    uint32_t vbo = 0;
    std::unique_ptr<Shader> shader; // white bars in a dark rim, positions in pixels from the centre

  private:
    bool created = false;
};

class HotbarRenderer {
  public:
    HotbarRenderer();
    ~HotbarRenderer();
    HotbarRenderer(const HotbarRenderer&) = delete;
    HotbarRenderer& operator=(const HotbarRenderer&) = delete;

    /// Creates the HUD program from HOTBAR_SHADER_PATH and the unit quad. A missing file is reported on
    /// stderr; the hotbar then draws nothing and the game runs on.
    void init(const std::string& shaderPath = HOTBAR_SHADER_PATH);
    /// Draws bar, highlight, slot dividers, and every non-empty hotbar slot's top-face tile with its count,
    /// in pixels of a width x height viewport. Tiles sample texture unit 0, where frame rendering bound the
    /// atlas. Leaves depth testing on, blending off, the HUD program current and no vertex array bound.
    void draw(int width, int height, const world::Inventory& inventory) const;
    /// Frees the GL objects and the program while the context still exists. Safe to call twice.
    void release();

    std::unique_ptr<Shader> shader;
    uint32_t vbo = 0;
    uint32_t vao = 0;

  private:
    void drawQuad(float x, float y, float w, float h, const glm::vec4& color) const;
    void drawTile(float x, float y, float size, int32_t tile) const;
    void drawCount(float rightX, float bottomY, unsigned count) const;
};

} // namespace render
