// View frustum culling (see frustum.h). Main thread.
#include "render/frustum.h"

#include <glm/geometric.hpp>

namespace render {

Frustum::Frustum(const glm::mat4& m) {
    // Rows of the matrix (glm is column-major): a clip coordinate c satisfies -w <= c <= w inside.
    auto row = [&m](int r) { return glm::vec4(m[0][r], m[1][r], m[2][r], m[3][r]); };
    planes = {row(3) + row(0), row(3) - row(0), row(3) + row(1),
              row(3) - row(1), row(3) + row(2), row(3) - row(2)};
    for (glm::vec4& p : planes) p /= glm::length(glm::vec3(p));
}

bool Frustum::intersectsBox(glm::vec3 boxMin, glm::vec3 boxMax) const {
    for (const glm::vec4& p : planes) {
        // The corner farthest along the plane's normal: if even it is outside, the whole box is.
        glm::vec3 far{p.x >= 0.0f ? boxMax.x : boxMin.x, p.y >= 0.0f ? boxMax.y : boxMin.y,
                      p.z >= 0.0f ? boxMax.z : boxMin.z};
        if (glm::dot(glm::vec3(p), far) + p.w < 0.0f) return false;
    }
    return true;
}

} // namespace render
