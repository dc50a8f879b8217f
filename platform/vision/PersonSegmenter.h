#pragma once
// Person segmentation: which pixels of a frame show a person.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "platform/drawing/BgraBitmap.h"

// A one-channel 8-bit mask, 255 on the person and 0 elsewhere, rows top to bottom; its size is
// the segmenter's own and need not be the frame's.
struct PersonMask {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height bytes
};

class SegmentationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PersonSegmenter {
public:
    virtual ~PersonSegmenter() = default;
    // The person mask of `frame`. Throws SegmentationError when it cannot be computed.
    // Safe to call from several threads at once.
    virtual PersonMask segment(const drawing::BgraBitmap& frame) const = 0;
};
