#pragma once
// Builders of real image files for the tests: JPEG (libjpeg) with an optional EXIF orientation,
// PNG (our encoder) with an optional eXIf chunk, HEIC (libheif's HEVC encoder) with an optional
// rotation property.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/image/RgbaImage.h"

namespace TestImages {

using Bytes = std::vector<std::uint8_t>;

// A w x h picture split in four flat quadrants: red top-left, green top-right, blue
// bottom-left, white bottom-right.
PlatformImage::RgbaImage quadrants(std::uint32_t w, std::uint32_t h);

// The colour of the quadrant that holds (x, y), as quadrants() paints it.
enum class Quadrant { red, green, blue, white, unclear };
Quadrant quadrantColour(const PlatformImage::RgbaImage& image, std::uint32_t x, std::uint32_t y);

// JPEG at the given quality; exifOrientation (1..8) adds an APP1 EXIF block with that tag.
Bytes jpeg(const PlatformImage::RgbaImage& image, int quality = 92, std::optional<int> exifOrientation = {});

// JPEG in another colour space: one grey sample per pixel (JCS_GRAYSCALE), or four CMYK samples
// stored the Adobe way, inverted (255 = no ink), as libjpeg writes them with an Adobe marker.
Bytes greyJpeg(std::uint32_t w, std::uint32_t h, std::uint8_t grey);
Bytes adobeCmykJpeg(std::uint32_t w, std::uint32_t h, const std::uint8_t cmykStored[4]);

// PNG through PlatformImage::encodePNG; exifOrientation adds an eXIf chunk after IHDR.
Bytes png(const PlatformImage::RgbaImage& image, std::optional<int> exifOrientation = {});

// HEIC through libheif; nullopt when this libheif has no HEVC encoder.
std::optional<Bytes> heic(const PlatformImage::RgbaImage& image, int quality = 90, int orientation = 1);

// A HEIC whose primary image is a 1 x 1 grid of one 64 x 64 HEVC tile, while the grid claims an
// output of gridWidth x gridHeight; its 'ispe' boxes say 64 x 64 throughout. nullopt without an
// HEVC encoder.
std::optional<Bytes> heicGrid(std::uint32_t gridWidth, std::uint32_t gridHeight);

// An 8-bit RGB PNG of image (alpha dropped, optionally Adam7-interlaced) whose one zlib stream goes
// on after the rows with extraZeroBytes of compressed zeros. The rows end exactly at the end of the
// first IDAT chunk; the zeros follow in a second IDAT chunk, whose CRC is broken when asked.
Bytes pngWithTrailingData(const PlatformImage::RgbaImage& image, std::size_t extraZeroBytes, bool interlaced,
                          bool breakTrailingCrc);

// Replaces the width and height in a PNG's IHDR (fixing its CRC) or a JPEG's SOF marker.
Bytes withPngSize(Bytes png, std::uint32_t width, std::uint32_t height);
Bytes withJpegSize(Bytes jpeg, std::uint16_t width, std::uint16_t height);

}  // namespace TestImages
