#pragma once
// A 32-bit bitmap as cameras and compositors hand it around: bytes blue, green, red, alpha in
// memory, alpha premultiplied, rows top to bottom, tightly packed (width * 4 bytes a row).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace PlatformImage {

struct BgraBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

    static BgraBitmap make(int width, int height) {
        BgraBitmap b;
        b.width = width;
        b.height = height;
        b.pixels.assign(std::size_t(width) * std::size_t(height) * 4, 0);
        return b;
    }
    bool empty() const { return width <= 0 || height <= 0; }
    std::uint8_t* at(int x, int y) { return pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4; }
    const std::uint8_t* at(int x, int y) const {
        return pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
    }
};

}  // namespace PlatformImage
