// The frame on screen kept in a texture, so a modal box can repaint the still scene behind it.
// Main thread, with the window's GL context current.
#pragma once

namespace render {

class SceneBackdrop {
  public:
    SceneBackdrop() = default;
    ~SceneBackdrop() { release(); }
    SceneBackdrop(const SceneBackdrop&) = delete;
    SceneBackdrop& operator=(const SceneBackdrop&) = delete;

    /// Copies the back buffer's `width` x `height` pixels into a texture of its own.
    void capture(int width, int height);
    /// Fills the window's `width` x `height` framebuffer with the captured frame (scaled), or with the
    /// midday sky colour when nothing could be captured.
    void paint(int width, int height) const;
    void release();

  private:
    unsigned framebuffer = 0; // GL names
    unsigned texture = 0;
    int capturedWidth = 0;
    int capturedHeight = 0;
};

} // namespace render
