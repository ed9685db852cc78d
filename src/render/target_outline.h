// The outline of the targeted cell: the twelve edges of one block cell as thin dark lines, drawn over
// the world (depth-tested, so the cell's own faces and whatever stands in front hide its far edges)
// and under the HUD. Main thread, while the GL context exists.
#pragma once

#include <cstdint>
#include <memory>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace render {

class Shader;

/// How far the outline stands off the cell's faces, in blocks: enough to stay in front of the faces
/// it lies on at any reachable distance, too little to see.
inline constexpr float OUTLINE_STANDOFF = 0.002f;
inline constexpr glm::vec4 OUTLINE_COLOR{0.05f, 0.05f, 0.05f, 1.0f};

class TargetOutline {
  public:
    TargetOutline();
    ~TargetOutline();
    TargetOutline(const TargetOutline&) = delete;
    TargetOutline& operator=(const TargetOutline&) = delete;

    /// Creates the unit cube's edge lines and the outline program.
    void init();
    /// Draws the edges of `cell` (integer world coordinates) with the camera's projection x view.
    /// Leaves depth testing on and writing on, blending off, no vertex array bound.
    void draw(glm::ivec3 cell, const glm::mat4& projectionView) const;
    /// Frees the GL objects while the context still exists. Safe to call twice.
    void release();

    uint32_t vao = 0;
    uint32_t vbo = 0;
    std::unique_ptr<Shader> shader;
};

} // namespace render
