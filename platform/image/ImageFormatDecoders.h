#pragma once
// One decoder per file format, behind decodeImage(). Each returns the image upright and throws
// ImageDecodeError; each checks the pixel count against maxDecodedPixels from the header.
#include <cstdint>
#include <span>
#include <string>

#include "platform/image/RgbaImage.h"

namespace PlatformImage::detail {

RgbaImage decodeJpeg(std::span<const std::uint8_t> bytes);
RgbaImage decodePng(std::span<const std::uint8_t> bytes);
RgbaImage decodeHeif(std::span<const std::uint8_t> bytes);

// The TIFF bytes of a PNG file's eXIf chunk (what follows the 8-byte signature is walked chunk by
// chunk), or an empty span. Stops at the first IDAT, since eXIf must come before it, and at the
// first chunk whose length or CRC runs past the end.
std::span<const std::uint8_t> findExifChunk(std::span<const std::uint8_t> png);

// Throws ImageDecodeError when width x height is empty or above maxDecodedPixels.
void checkPixelCount(std::uint64_t width, std::uint64_t height, const char* format);

// The same check for callers that cannot throw (inside a C library's callback): the error text,
// or an empty text when the size is fine.
std::string pixelCountProblem(std::uint64_t width, std::uint64_t height, const char* format);

}  // namespace PlatformImage::detail
