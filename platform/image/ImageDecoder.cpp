/*
 * Turns a file or a block of bytes into an RGBA image by recognising the format and handing the
 * bytes to the matching decoder. decodeImageFile() loads the file and continues in decodeImage(),
 * which relies on sniffImageFormat(). The pixel limit is worded in one place, pixelCountProblem(),
 * and checkPixelCount() turns that text into an exception.
 */
#include "platform/image/ImageDecoder.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <libheif/heif.h>

#include "platform/core/FileReader.h"

#include "platform/image/ImageFormatDecoders.h"

namespace PlatformImage {

namespace detail {

std::string pixelCountProblem(std::uint64_t width, std::uint64_t height, const char* format) {
    if (width == 0 || height == 0) return std::string("The ") + format + " image has no pixels.";
    // Each side is tested first so that the product cannot overflow: two sides of at most 10^8
    // give at most 10^16, well within 64 bits. 10000 x 10000 just passes; 12000 x 9000 is refused.
    if (width > maxDecodedPixels || height > maxDecodedPixels || width * height > maxDecodedPixels) {
        return std::string("The ") + format + " image is " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels, more than the 100 megapixels we decode.";
    }
    return {};
}

void checkPixelCount(std::uint64_t width, std::uint64_t height, const char* format) {
    if (std::string problem = pixelCountProblem(width, height, format); !problem.empty()) {
        throw ImageDecodeError(problem);
    }
}

}  // namespace detail

ImageFileFormat sniffImageFormat(std::span<const std::uint8_t> bytes) {
    static const std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return ImageFileFormat::jpeg;
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), pngSignature, 8) == 0) return ImageFileFormat::png;
    if (bytes.size() >= 12) {
        // The length parameter is an int, so capping it at 4096 also keeps the cast in range for
        // large inputs.
        const int len = bytes.size() > 4096 ? 4096 : static_cast<int>(bytes.size());
        // Only a definite yes counts; a HEIF brand that libheif reports as unsupported or
        // uncertain ends as unknown.
        if (heif_check_filetype(bytes.data(), len) == heif_filetype_yes_supported) return ImageFileFormat::heif;
    }
    return ImageFileFormat::unknown;
}

RgbaImage decodeImage(std::span<const std::uint8_t> bytes) {
    switch (sniffImageFormat(bytes)) {
        case ImageFileFormat::jpeg: return detail::decodeJpeg(bytes);
        case ImageFileFormat::png: return detail::decodePng(bytes);
        case ImageFileFormat::heif: return detail::decodeHeif(bytes);
        case ImageFileFormat::unknown: break;
    }
    throw ImageDecodeError("The data is not a JPEG, PNG or HEIC image.");
}

RgbaImage decodeImageFile(const std::filesystem::path& path) {
    std::string bytes;
    try {
        bytes = FileReader::read(path, maxImageFileBytes);
    } catch (const FileReader::ReadError& e) {
        // Rethrown as ImageDecodeError so that callers have one type to catch, with the reader's
        // reason kept.
        throw ImageDecodeError(e.what());
    }
    // The span only borrows the string's memory, which stays alive until decodeImage() returns.
    return decodeImage(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace PlatformImage
