/*
 * Owns one framebuffer with a colour renderbuffer and copies it into framebuffer 0. A nonzero fbo_
 * marks a usable target, so resize() must succeed before blitToWindow() copies anything.
 */
#include "platform/gpu/ViewportTarget.h"

#include <epoxy/gl.h>

ViewportTarget::~ViewportTarget() { release(); }

void ViewportTarget::release() {
    if (fbo_) glDeleteFramebuffers(1, &fbo_);
    if (color_) glDeleteRenderbuffers(1, &color_);
    // Zeroed ids make a second release() do nothing, as when the destructor follows a failed
    // resize().
    fbo_ = color_ = 0;
    width_ = height_ = 0;
}

bool ViewportTarget::resize(int width, int height) {
    // A size below 1 is refused before release(), so an existing target survives.
    if (width < 1 || height < 1) return false;
    if (fbo_ && width == width_ && height == height_) return true;
    release();
    glGenRenderbuffers(1, &color_);
    glBindRenderbuffer(GL_RENDERBUFFER, color_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_);
    const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) {
        release();
        return false;
    }
    width_ = width;
    height_ = height;
    return true;
}

void ViewportTarget::blitToWindow(int x, int yFromTop, int windowHeight) const {
    if (!fbo_) return;
    // GL counts rows from the bottom: a target 200 high placed 50 from the top of a 600 high
    // window starts at 350.
    const int y0 = windowHeight - yFromTop - height_;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, width_, height_, x, y0, x + width_, y0 + height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
