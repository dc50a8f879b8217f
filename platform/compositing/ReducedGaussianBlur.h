#pragma once
// A wide Gaussian blur the way real-time blurs make one: the frame reduced by box averaging, the
// small copy blurred, and bilinear enlargement back to full size left to whoever samples it.
// The box, the small blur and the enlargement each spread the picture; their variances add up
// to the requested sigma, so the result stays close to a full-size Gaussian (within about two
// levels of 255 for sigma 14). The small copy has one extra pixel on every side holding the
// frame's edge repeated outward, so the enlargement interpolates up to the frame's edge.
#include <vector>

#include "platform/drawing/BgraBitmap.h"

struct ReducedBlur {
    int width = 0;          // pixels of the small copy, border included
    int height = 0;
    float origin = 0.0f;    // where its pixel 0 starts, in frame pixels (negative: the border)
    float pixelSize = 1.0f; // frame pixels per small pixel
    std::vector<float> bgra;  // width * height * 4, 0..1, rows top to bottom, premultiplied as given
};

// The frame blurred with a Gaussian of `sigma` frame pixels, edge pixels repeated outward.
// `sigma` must be above 0; frames must be non-empty.
ReducedBlur reducedGaussianBlur(const drawing::BgraBitmap& frame, float sigma);
