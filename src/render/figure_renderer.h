// Other players as box figures: a body turned to the player's yaw and a head turned to yaw and pitch,
// drawn into the world pass with a small program of their own. Main thread, while the GL context exists.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace render {

struct Figure {
    glm::vec3 eye{0.0f}; // the player's eye position
    float yaw = 0.0f;    // degrees, as the camera's
    float pitch = 0.0f;
};

class FigureRenderer {
  public:
    FigureRenderer() = default;
    ~FigureRenderer();
    FigureRenderer(const FigureRenderer&) = delete;
    FigureRenderer& operator=(const FigureRenderer&) = delete;

    void init();
    void draw(const glm::mat4& view, const glm::mat4& projection, const std::vector<Figure>& figures) const;
    void release();

  private:
    uint32_t program = 0;
    uint32_t vao = 0;
    uint32_t vbo = 0;
};

} // namespace render
