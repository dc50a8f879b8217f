#pragma once
// A decoded picture in memory: 8-bit RGBA, straight alpha, rows top to bottom, tightly packed,
// already turned upright (the file's orientation is applied by the decoder).
#include <cstdint>
#include <vector>

namespace PlatformImage {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes: R, G, B, A

    bool empty() const { return width == 0 || height == 0; }
    // First byte of the pixel at column x, row y (0 = top).
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return pixels.data() + (std::size_t{y} * width + x) * 4;
    }
};

}  // namespace PlatformImage
