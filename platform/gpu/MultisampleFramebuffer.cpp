/*
 * Manages two framebuffers of one size: drawing goes into the multisampled one, and a blit
 * resolves it into the single-sample one, because glReadPixels cannot read multisampled pixels.
 * The usual order is bindForDrawing, the draw calls, then readBGRA or resolveInto. These calls
 * change the framebuffer bindings and do not put them back, so bind again before drawing more.
 */
#include "platform/gpu/MultisampleFramebuffer.h"

#include <string>

#include "platform/gpu/FramebufferReadback.h"

MultisampleFramebuffer::MultisampleFramebuffer(int width, int height) : width_(width), height_(height) {
    GLint maxSize = 0, maxSamples = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    // Checked before anything is allocated, so this throw has nothing to release.
    if (width < 1 || height < 1 || width > maxSize || height > maxSize) {
        throw GpuError("Framebuffer size " + std::to_string(width) + " x " + std::to_string(height) +
                       " is outside 1.." + std::to_string(maxSize));
    }
    if (maxSamples < kSamples) throw GpuError("The GPU driver offers no 4x multisampling");

    glGenRenderbuffers(1, &msColor_);
    glBindRenderbuffer(GL_RENDERBUFFER, msColor_);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, kSamples, GL_RGBA8, width, height);
    glGenRenderbuffers(1, &msDepth_);
    glBindRenderbuffer(GL_RENDERBUFFER, msDepth_);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, kSamples, GL_DEPTH_COMPONENT32F, width, height);
    glGenRenderbuffers(1, &resolveColor_);
    glBindRenderbuffer(GL_RENDERBUFFER, resolveColor_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);

    GLint previousDraw = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousDraw);
    glGenFramebuffers(1, &msFramebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, msFramebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, msColor_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, msDepth_);
    // The check looks at the framebuffer bound now, so the status has to be taken before the next
    // one is bound.
    const GLenum msStatus = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glGenFramebuffers(1, &resolveFramebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, resolveFramebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, resolveColor_);
    const GLenum resolveStatus = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // GL_FRAMEBUFFER sets both targets, so the earlier draw framebuffer is now bound for reading
    // too.
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousDraw));
    if (msStatus != GL_FRAMEBUFFER_COMPLETE || resolveStatus != GL_FRAMEBUFFER_COMPLETE) {
        // The destructor does not run when a constructor throws, so the GL objects are deleted
        // here.
        release();
        throw GpuError("Multisampled framebuffer is incomplete (status 0x" + std::to_string(msStatus) + ")");
    }
}

MultisampleFramebuffer::~MultisampleFramebuffer() { release(); }

void MultisampleFramebuffer::release() {
    if (msFramebuffer_) glDeleteFramebuffers(1, &msFramebuffer_);
    if (resolveFramebuffer_) glDeleteFramebuffers(1, &resolveFramebuffer_);
    GLuint renderbuffers[] = {msColor_, msDepth_, resolveColor_};
    // GL ignores names that are 0, so these need no test.
    glDeleteRenderbuffers(3, renderbuffers);
    msFramebuffer_ = resolveFramebuffer_ = msColor_ = msDepth_ = resolveColor_ = 0;
}

void MultisampleFramebuffer::bindForDrawing() const {
    glBindFramebuffer(GL_FRAMEBUFFER, msFramebuffer_);
    glViewport(0, 0, width_, height_);
}

void MultisampleFramebuffer::resolveInto(GLuint drawFramebuffer) const {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, msFramebuffer_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFramebuffer);
    // A multisampled source cannot be scaled in a blit, hence the equal rectangles. Depth is left
    // behind.
    glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

void MultisampleFramebuffer::copySamplesInto(const MultisampleFramebuffer& other) const {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, msFramebuffer_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, other.msFramebuffer_);
    // Both sides have kSamples samples, so they are copied one by one and not resolved. A blit
    // that includes depth has to use GL_NEAREST.
    glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT,
                      GL_NEAREST);
    // The blit left this framebuffer bound for reading; now both targets are `other`. The viewport
    // is not set, unlike in bindForDrawing.
    glBindFramebuffer(GL_FRAMEBUFFER, other.msFramebuffer_);
}

void MultisampleFramebuffer::resolve() const { resolveInto(resolveFramebuffer_); }

std::vector<std::uint8_t> MultisampleFramebuffer::readBGRA() const {
    resolve();
    return FramebufferReadback::readTopDown(resolveFramebuffer_, width_, height_, GL_BGRA);
}
