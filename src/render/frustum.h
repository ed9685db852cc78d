// View frustum culling: the six planes of a projection-view matrix and a box test against them.
// Pure math on the main thread's matrices; no GL.
#pragma once

#include <array>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace render {

class Frustum {
  public:
    /// Planes of `projectionView` (projection * view), pointing inwards, in world space.
    explicit Frustum(const glm::mat4& projectionView);

    /// False only when the box lies wholly outside one plane (a box near a corner may pass: it is
    /// drawn, never wrongly left out).
    bool intersectsBox(glm::vec3 boxMin, glm::vec3 boxMax) const;

  private:
    std::array<glm::vec4, 6> planes;
};

} // namespace render
