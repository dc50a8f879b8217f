#pragma once
// Compositing of a camera frame with a person mask: mirror, mask scaling, background blur and
// the blend, producing one BGRA bitmap. Callers speak only this interface; the GPU work stays
// behind it.
#include <cstdint>
#include <stdexcept>

#include "platform/compositing/ReducedGaussianBlur.h"
#include "platform/drawing/BgraBitmap.h"

class CompositingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What shows where the mask is 0.
enum class CompositeBackground {
    wholeFrame,   // no blend: the frame itself, mask unused
    transparent,  // fully transparent pixels
    blurred,      // the frame blurred with a Gaussian of blurSigma, edge pixels repeated outward
};

// A one-channel 8-bit mask as the compositor reads it; 255 keeps the frame. Rows top to bottom.
struct CompositeMask {
    int width = 0;
    int height = 0;
    const std::uint8_t* pixels = nullptr;  // width * height bytes; may be null when empty
};

struct CompositeRequest {
    const drawing::BgraBitmap* frame = nullptr;
    CompositeMask mask;          // an empty mask (width or height 0) covers nothing
    float maskScaleX = 1.0f;     // frame pixels per mask pixel
    float maskScaleY = 1.0f;
    bool mirrored = false;       // x becomes width - x, for the frame and the mask alike
    CompositeBackground background = CompositeBackground::wholeFrame;
    float blurSigma = 14.0f;     // in frame pixels
    // The blurred background made beforehand with reducedGaussianBlur(*frame, blurSigma) (say,
    // while the mask was being computed); null: the compositor makes it.
    const ReducedBlur* blurredFrame = nullptr;
};

class ImageCompositor {
public:
    virtual ~ImageCompositor() = default;
    // The composite as a premultiplied BGRA bitmap of the frame's size. Throws CompositingError.
    // Not for several threads at once.
    virtual drawing::BgraBitmap composite(const CompositeRequest& request) = 0;
};
