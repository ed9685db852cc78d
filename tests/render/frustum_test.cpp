// Frustum culling against the plain eight-corner test: over random cameras and boxes, a box is left
// out exactly when all eight of its corners lie outside one of the clip volume's six planes, worked out
// in clip space from the corners themselves. No GL.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "render/frustum.h"

namespace {

// How far inside plane `i` (0..5: x >= -w, x <= w, y >= -w, y <= w, z >= -w, z <= w) the clip point
// lies, in world units: the clip value w +- c is linear in the corner (behind the camera too), and
// `gradient` is the length of its change per world unit. Negative is outside.
float insideBy(const glm::vec4& clip, int i, float gradient) {
    const float c = clip[i / 2];
    return (i % 2 == 0 ? clip.w + c : clip.w - c) / gradient;
}

enum class Verdict { Drawn, LeftOut, TooClose };

// The eight-corner test. A plane whose outermost corner lies within `margin` of it makes the case too
// close to call at float precision, and such boxes are skipped.
Verdict eightCorners(const glm::mat4& projectionView, glm::vec3 lo, glm::vec3 hi, float margin) {
    std::array<glm::vec4, 8> corners;
    for (int k = 0; k < 8; ++k)
        corners[size_t(k)] =
            projectionView * glm::vec4(k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z, 1.0f);
    bool close = false;
    for (int i = 0; i < 6; ++i) {
        // d(w +- c)/d(world position): the matrix's last row plus or minus row i / 2.
        glm::vec3 change;
        for (int axis = 0; axis < 3; ++axis)
            change[axis] =
                projectionView[axis][3] + (i % 2 == 0 ? 1.0f : -1.0f) * projectionView[axis][i / 2];
        const float gradient = glm::length(change);
        float outermost = -1e30f; // the corner farthest inside this plane
        for (const glm::vec4& c : corners) outermost = std::max(outermost, insideBy(c, i, gradient));
        if (outermost < -margin) return Verdict::LeftOut;
        if (outermost <= margin) close = true;
    }
    return close ? Verdict::TooClose : Verdict::Drawn;
}

TEST(Frustum, LeavesOutExactlyTheBoxesWhoseEightCornersLieOutsideOnePlane) {
    std::mt19937 rng(20270104);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int leftOut = 0, drawn = 0, skipped = 0;
    for (int camera = 0; camera < 200; ++camera) {
        const glm::vec3 eye(unit(rng) * 500.0f, 64.0f + unit(rng) * 60.0f, unit(rng) * 500.0f);
        glm::vec3 front(unit(rng), unit(rng) * 0.9f, unit(rng));
        if (glm::length(front) < 0.1f) front = glm::vec3(0, 0, -1);
        const float fovDegrees = 30.0f + 60.0f * (unit(rng) + 1.0f) / 2.0f;
        const float aspect = 0.5f + 2.0f * (unit(rng) + 1.0f) / 2.0f;
        const glm::mat4 projectionView = glm::perspective(glm::radians(fovDegrees), aspect, 0.1f, 1000.0f) *
                                         glm::lookAt(eye, eye + glm::normalize(front), glm::vec3(0, 1, 0));
        const render::Frustum frustum(projectionView);
        for (int box = 0; box < 200; ++box) {
            // Chunk-sized columns and small boxes, around the camera and out along its view.
            const glm::vec3 around = glm::vec3(unit(rng), unit(rng) * 0.5f, unit(rng)) * 600.0f;
            const glm::vec3 ahead = glm::normalize(front) * 400.0f * (unit(rng) + 1.0f) +
                                    glm::vec3(unit(rng), unit(rng), unit(rng)) * 40.0f;
            const glm::vec3 lo = eye + (box % 4 < 2 ? around : ahead);
            const glm::vec3 size = box % 2
                                       ? glm::vec3(16.0f, 384.0f * (unit(rng) + 1.0f) / 2.0f + 1.0f, 16.0f)
                                       : glm::vec3(1.0f + 4.0f * (unit(rng) + 1.0f));
            const Verdict verdict = eightCorners(projectionView, lo, lo + size, 0.01f);
            if (verdict == Verdict::TooClose) {
                ++skipped;
                continue;
            }
            SCOPED_TRACE(testing::Message() << "camera " << camera << " box " << box);
            EXPECT_EQ(frustum.intersectsBox(lo, lo + size), verdict == Verdict::Drawn);
            ++(verdict == Verdict::Drawn ? drawn : leftOut);
        }
    }
    // Both outcomes are well exercised, and near-misses are rare enough not to hide anything.
    EXPECT_GT(drawn, 2000);
    EXPECT_GT(leftOut, 2000);
    EXPECT_LT(skipped, 2000);
}

} // namespace
