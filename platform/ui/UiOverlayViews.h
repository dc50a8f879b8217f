#pragma once
// Views for overlays laid over a host's own picture: a picture clipped to a shape, a symbol drawn
// as large as its box with a gradient fill, a spring that eases a value, and a hook that runs once
// the frame's UI has reached the framebuffer (to record the finished frame).
// Main thread only, inside a UI frame.
#include <functional>
#include <string>

#include "platform/ui/UiLayout.h"

namespace ui {

// A picture (texture of texW x texH pixels) filling the area with its aspect ratio kept, cut by
// `clip` (rounded corners or a circle inscribed in the area), multiplied by `tint` (white: as it is;
// black with some alpha: the picture's silhouette, for a shadow).
V imageFillClipped(void* texture, float texW, float texH, Shape clip, Color tint = Color::white());

// The symbol's glyph scaled to fit the area it is given, centred, filled from `fill.a` at its top
// to `fill.b` at its bottom.
V symbolFit(const std::string& symbolName, Fill fill);

// `shape` filled with a vertical gradient from `top` to `bottom`, filling the area it is given.
V verticalGradient(Color top, Color bottom, Shape shape);

// Runs `done` once everything of this frame's UI has been drawn into the framebuffer, before the
// frame ends (inside UiContext::endFrame()).
void afterFrameDrawn(std::function<void()> done);

// A damped spring easing toward a target, as a user interface animates a change: `response` is the
// period in seconds of the undamped spring, `dampingFraction` 1 is critical damping.
struct Spring {
    double response = 0.28;
    double dampingFraction = 0.8;
    double value = 0;
    double velocity = 0;
    double target = 0;

    // Advances by dtSeconds (split into steps of at most 1/240 s).
    void step(double dtSeconds);
    // True once it is within 0.001 of the target and nearly still.
    bool settled() const;
};

}  // namespace ui
