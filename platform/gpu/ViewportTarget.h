#pragma once
// An offscreen colour target the size of one region of the window, copied into the window's back
// buffer at that region's place. Lets a view that draws into a whole framebuffer fill one part of
// the window. Main thread, with the window's GL context current.
#include <cstdint>

class ViewportTarget {
public:
    ViewportTarget() = default;
    ~ViewportTarget();
    ViewportTarget(const ViewportTarget&) = delete;
    ViewportTarget& operator=(const ViewportTarget&) = delete;

    // Makes the target width x height pixels (kept when unchanged); false when GL refuses.
    bool resize(int width, int height);
    // The framebuffer to draw into.
    uint32_t framebuffer() const { return fbo_; }
    // Copies the target into the window's framebuffer with its top-left corner at (x, yFromTop),
    // where the window is windowHeight pixels high.
    void blitToWindow(int x, int yFromTop, int windowHeight) const;

private:
    void release();
    uint32_t fbo_ = 0, color_ = 0;
    int width_ = 0, height_ = 0;
};
