#pragma once
// PNG encoding of BGRA8 frames, as the renderer reads them back for still images.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace PlatformImage {

// Thrown when a frame cannot be encoded; what() says why.
class ImageEncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Encodes `bgra` (width x height pixels, 4 bytes each in B, G, R, A order, rows top to bottom,
// tightly packed) as one 8-bit RGBA PNG and returns the file's bytes. Alpha is kept as given
// (straight, not premultiplied). Throws ImageEncodeError for an empty frame or a buffer whose
// size is not width * height * 4.
std::vector<std::uint8_t> encodePNG(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height);

}  // namespace PlatformImage
