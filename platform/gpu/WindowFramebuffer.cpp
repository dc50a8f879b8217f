/*
 * Binds, clears and reads back framebuffer 0, and tells from the GL renderer's name whether
 * drawing runs on the CPU.
 */
#include "platform/gpu/WindowFramebuffer.h"

#include <string>

#include <epoxy/gl.h>

#include "platform/gpu/FramebufferReadback.h"

namespace WindowFramebuffer {

void bind(int width, int height) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
}

void clear(int width, int height, float r, float g, float b) {
    // glClear acts on the bound framebuffer, so binding comes first; the viewport stays set for
    // the drawing that follows.
    bind(width, height);
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

std::vector<std::uint8_t> readRGBA(int width, int height) {
    return FramebufferReadback::readTopDown(0, width, height, GL_RGBA);
}

}  // namespace WindowFramebuffer

bool WindowFramebuffer::isSoftwareRenderer() {
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // glGetString returns null on failure, which std::string must not be given.
    if (!renderer) return false;
    const std::string name = renderer;
    for (const char* cpu : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
        if (name.find(cpu) != std::string::npos) return true;
    }
    return false;
}
