#pragma once
// Pixel readback with the first row at the top, as images and encoders want it (GL reads rows
// bottom to top). Needs a current GL context.
#include <cstdint>
#include <vector>

#include <epoxy/gl.h>

namespace FramebufferReadback {

// width x height pixels of `framebuffer` (0: the window's back buffer) in `format`, a GL format
// of 4 bytes a pixel such as GL_RGBA or GL_BGRA, tightly packed.
std::vector<std::uint8_t> readTopDown(GLuint framebuffer, int width, int height, GLenum format);

}  // namespace FramebufferReadback
