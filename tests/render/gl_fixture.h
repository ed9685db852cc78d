// Test fixture for the render tests: a hidden 4.6 core-profile GLFW window with GLEW loaded, and an
// offscreen framebuffer with colour and depth for pixel checks. Main thread of the test process.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include <GL/glew.h>
#include <GLFW/glfw3.h>

namespace render_test {

class GlTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(glfwInit()) << "no display (run under scripts/with-display.sh)";
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 6);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        window = glfwCreateWindow(64, 64, "render test", nullptr, nullptr);
        ASSERT_NE(window, nullptr) << "no OpenGL 4.6 core context";
        glfwMakeContextCurrent(window);
        glewExperimental = GL_TRUE;
        ASSERT_EQ(glewInit(), GLEW_OK);
        glGetError(); // GLEW's probing may leave an error flag behind
    }
    static void TearDownTestSuite() {
        if (window) glfwDestroyWindow(window);
        window = nullptr;
        // No glfwTerminate: it unloads the GL driver, whose few process-lifetime allocations would
        // then show up under LeakSanitizer as leaks of an unknown module.
    }
    void TearDown() override {
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        destroyTarget();
    }

    /// An RGBA8 + depth framebuffer of the given size, bound for drawing and reading, viewport set.
    void makeTarget(int w, int h) {
        destroyTarget();
        targetWidth = w;
        targetHeight = h;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glGenRenderbuffers(2, rbo.data());
        glBindRenderbuffer(GL_RENDERBUFFER, rbo[0]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rbo[0]);
        glBindRenderbuffer(GL_RENDERBUFFER, rbo[1]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rbo[1]);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        glViewport(0, 0, w, h);
    }
    void destroyTarget() {
        if (!fbo) return;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        glDeleteRenderbuffers(2, rbo.data());
        fbo = 0;
    }

    /// The pixel at (x, yFromTop) of the target, top-left origin like the HUD's pixel space.
    std::array<int, 4> pixel(int x, int yFromTop) const {
        unsigned char p[4] = {};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, targetHeight - 1 - yFromTop, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2], p[3]};
    }

    static inline GLFWwindow* window = nullptr;
    GLuint fbo = 0;
    std::array<GLuint, 2> rbo{};
    int targetWidth = 0;
    int targetHeight = 0;
};

/// Colour channels within +-tolerance of the expected 0..1 values.
inline ::testing::AssertionResult colourNear(const std::array<int, 4>& got, float r, float g, float b,
                                             int tolerance = 3) {
    const int want[3] = {int(r * 255.0f + 0.5f), int(g * 255.0f + 0.5f), int(b * 255.0f + 0.5f)};
    for (int i = 0; i < 3; ++i)
        if (std::abs(got[size_t(i)] - want[i]) > tolerance)
            return ::testing::AssertionFailure()
                   << "got (" << got[0] << ", " << got[1] << ", " << got[2] << ") want (" << want[0] << ", "
                   << want[1] << ", " << want[2] << ")";
    return ::testing::AssertionSuccess();
}

} // namespace render_test
