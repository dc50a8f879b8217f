#pragma once
// A framebuffer object with 4x multisampled colour (8-bit RGBA storage, read back as BGRA) and
// 32-bit float depth, plus a single-sample target that the samples are resolved into.
// Needs a current GL 3.3 context; create, use and destroy it with the same context current.
#include <cstdint>
#include <vector>

#include <epoxy/gl.h>

#include "platform/gpu/GpuError.h"

class MultisampleFramebuffer {
public:
    static constexpr int kSamples = 4;

    // Throws GpuError for a size of 0 or beyond the driver's limit, or an incomplete framebuffer.
    MultisampleFramebuffer(int width, int height);
    ~MultisampleFramebuffer();
    MultisampleFramebuffer(const MultisampleFramebuffer&) = delete;
    MultisampleFramebuffer& operator=(const MultisampleFramebuffer&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }

    // Binds the multisampled framebuffer for drawing with a viewport over all of it.
    void bindForDrawing() const;

    // Resolves the samples into the single-sample target.
    void resolve() const;

    // Resolves, then reads the pixels back: width x height x 4 bytes in B, G, R, A order, rows
    // top to bottom, tightly packed.
    std::vector<std::uint8_t> readBGRA() const;

    // Resolves straight into another framebuffer of the same size (0 is a window's own).
    void resolveInto(GLuint drawFramebuffer) const;

    // Copies every colour and depth sample into another multisampled framebuffer of the same
    // size, exactly; leaves `other` bound for drawing.
    void copySamplesInto(const MultisampleFramebuffer& other) const;

private:
    void release();

    int width_;
    int height_;
    GLuint msFramebuffer_ = 0;
    GLuint msColor_ = 0;
    GLuint msDepth_ = 0;
    GLuint resolveFramebuffer_ = 0;
    GLuint resolveColor_ = 0;
};
