#pragma once
// Pixels the canvas draws into and draws from: premultiplied alpha, memory order blue, green, red,
// alpha (32-bit little-endian ARGB), rows top to bottom.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace drawing {

// A borrowed picture; the pixels must outlive every use of the view.
struct ImageView {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    size_t strideBytes = 0;  // at least width * 4, a multiple of 4
};

// An owned picture with rows of exactly width * 4 bytes, cleared to transparent black.
struct BgraBitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    BgraBitmap() = default;
    BgraBitmap(int w, int h)
        : width(w > 0 ? w : 0), height(h > 0 ? h : 0), pixels(size_t(width) * size_t(height) * 4, 0) {}

    size_t strideBytes() const { return size_t(width) * 4; }
    uint8_t* row(int y) { return pixels.data() + size_t(y) * strideBytes(); }  // y = 0 is the top row
    const uint8_t* row(int y) const { return pixels.data() + size_t(y) * strideBytes(); }
    ImageView view() const { return ImageView{pixels.data(), width, height, strideBytes()}; }
};

}  // namespace drawing
