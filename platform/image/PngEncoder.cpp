/*
 * Checks a BGRA frame's dimensions and byte count, then has libpng's simplified writer compress it
 * entirely in memory. The same write runs twice, first to learn the output size and then to fill a
 * buffer of that size. Any failure surfaces as ImageEncodeError.
 */
#include "platform/image/PngEncoder.h"

#include <limits>
#include <string>

#include <png.h>

namespace PlatformImage {

std::vector<std::uint8_t> encodePNG(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) {
        throw ImageEncodeError("Cannot encode an empty image as PNG.");
    }
    // PNG limits each side to 2^31 - 1; libpng's simplified writer takes a signed row stride.
    constexpr std::uint64_t maxSide = std::numeric_limits<std::int32_t>::max() / 4;
    // The width limit is 536870911, so width * 4 is at most 2147483644 and the stride below fits a
    // signed 32-bit integer.
    if (width > maxSide || height > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        throw ImageEncodeError("Image too large to encode as PNG.");
    }
    // Widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0 and match an empty
    // buffer.
    const std::uint64_t expected = std::uint64_t{width} * height * 4;
    if (bgra.size() != expected) {
        throw ImageEncodeError("PNG encoder got " + std::to_string(bgra.size()) + " bytes for a " + std::to_string(width) +
                               " x " + std::to_string(height) + " BGRA image (" + std::to_string(expected) + " expected).");
    }

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_BGRA;
    const auto stride = static_cast<png_int_32>(width * 4);

    // First pass measures, second pass writes.
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, bgra.data(), stride, nullptr)) {
        std::string reason = image.message;
        png_image_free(&image);
        throw ImageEncodeError("PNG encoding failed: " + reason);
    }
    std::vector<std::uint8_t> out(size);
    // On entry size is the buffer's capacity; on success it becomes the bytes written, which the
    // resize below applies.
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, bgra.data(), stride, nullptr)) {
        std::string reason = image.message;
        png_image_free(&image);
        throw ImageEncodeError("PNG encoding failed: " + reason);
    }
    out.resize(size);
    return out;
}

}  // namespace PlatformImage
