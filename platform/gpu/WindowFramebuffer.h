#pragma once
// The window's own framebuffer (its back buffer) in the GL context current on this thread, for
// callers that draw a window without touching GL themselves.
#include <cstdint>
#include <vector>

namespace WindowFramebuffer {

// Binds it for drawing with a viewport over width x height pixels.
void bind(int width, int height);
// Binds it and clears it to the colour (r, g, b) and the far depth.
void clear(int width, int height, float r, float g, float b);
// True when the context draws on the CPU (Mesa's llvmpipe, softpipe or swrast): every frame then
// costs processor time, so windows should draw only what changed.
bool isSoftwareRenderer();
// Its pixels as RGBA, width x height, rows top to bottom; call after drawing, before the swap.
std::vector<std::uint8_t> readRGBA(int width, int height);

}  // namespace WindowFramebuffer
