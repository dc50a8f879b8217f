#pragma once
// Decoding of JPEG, PNG and HEIC (any HEIF still libheif reads) to upright RGBA8.
//
// The format is recognised by the file's bytes, not its name. The first (primary) image is
// decoded; the file's orientation, EXIF for JPEG and PNG or the HEIF rotation and mirror
// properties, is applied so that the picture stands as it was taken. Images of more than
// maxDecodedPixels are refused from their header, before any pixel memory is taken.
// Thread-safe: every call is independent.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>

#include "platform/image/RgbaImage.h"

namespace PlatformImage {

// 100 megapixels: larger pictures are refused (about 400 MB once decoded).
inline constexpr std::uint64_t maxDecodedPixels = 100'000'000;

// Image files larger than this are refused before they are read.
inline constexpr std::size_t maxImageFileBytes = std::size_t{256} << 20;

// Thrown when bytes are not an image we can read, are damaged, or too large; what() says which.
class ImageDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class ImageFileFormat { jpeg, png, heif, unknown };

// Recognises the format from the first bytes.
ImageFileFormat sniffImageFormat(std::span<const std::uint8_t> bytes);

// Decodes an image held in memory. Throws ImageDecodeError.
RgbaImage decodeImage(std::span<const std::uint8_t> bytes);

// Reads and decodes an image file through the bounded reader (regular files of at most
// maxImageFileBytes). Throws ImageDecodeError, also when the file cannot be read, with the reason.
RgbaImage decodeImageFile(const std::filesystem::path& path);

}  // namespace PlatformImage
