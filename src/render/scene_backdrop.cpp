/*
 * Blits the window's back buffer into a texture it owns and later stretches that copy over the
 * window; a nonzero framebuffer name marks a usable copy, and painting without one clears to a
 * flat colour.
 */
#include "render/scene_backdrop.h"

#include <GL/glew.h>

namespace render {

void SceneBackdrop::capture(int width, int height) {
    release();
    capturedWidth = width;
    capturedHeight = height;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    // The GL_FRAMEBUFFER bind above set both targets; moving only the read side leaves the texture
    // as the blit's destination.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    if (complete)
        glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Zeroes the names, which sends paint to its flat-colour branch.
    if (!complete) release();
}

void SceneBackdrop::paint(int width, int height) const {
    // The scissor box clips clears and blits alike, so a leftover one would leave part of the
    // window unpainted.
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, width, height);
    if (!framebuffer) {
        glClearColor(0.5f, 0.7f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        return;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // An 800 x 600 capture on a 1600 x 900 window grows 2 times across and 1.5 times down.
    glBlitFramebuffer(0, 0, capturedWidth, capturedHeight, 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                      GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void SceneBackdrop::release() {
    if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
    if (texture) glDeleteTextures(1, &texture);
    framebuffer = texture = 0;
}

} // namespace render
