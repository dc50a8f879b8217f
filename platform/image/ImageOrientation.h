#pragma once
// The orientation tag of EXIF (TIFF tag 0x0112): how the stored pixels must be turned to stand
// upright, and the turn itself.
#include <cstdint>
#include <optional>
#include <span>

#include "platform/image/RgbaImage.h"

namespace PlatformImage {

// Values 1..8 as EXIF defines them: 1 upright, 2 mirrored, 3 turned 180°, 4 flipped,
// 5 transposed, 6 needs 90° clockwise, 7 transversed, 8 needs 90° counter-clockwise.
enum class ImageOrientation : std::uint8_t {
    upright = 1,
    mirrored = 2,
    rotated180 = 3,
    flipped = 4,
    transposed = 5,
    rotate90Clockwise = 6,
    transversed = 7,
    rotate90CounterClockwise = 8,
};

// Reads the orientation from a TIFF structure (what an EXIF block holds after "Exif\0\0", and
// what a PNG eXIf chunk holds). nullopt when there is no valid orientation tag in IFD0;
// every offset is bounds-checked.
std::optional<ImageOrientation> readTiffOrientation(std::span<const std::uint8_t> tiff);

// Returns the image turned upright for `orientation` (width and height swap for 5..8).
RgbaImage applyOrientation(const RgbaImage& stored, ImageOrientation orientation);

}  // namespace PlatformImage
