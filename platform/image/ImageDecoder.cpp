#include "platform/image/ImageDecoder.h"

#include <cstring>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <libheif/heif.h>

#include "platform/image/ImageFormatDecoders.h"

namespace PlatformImage {

namespace detail {

std::string pixelCountProblem(std::uint64_t width, std::uint64_t height, const char* format) {
    if (width == 0 || height == 0) return std::string("The ") + format + " image has no pixels.";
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
        const int len = bytes.size() > 4096 ? 4096 : static_cast<int>(bytes.size());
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
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        throw ImageDecodeError("Cannot open " + path.string() + ": not a file.");
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) throw ImageDecodeError("Cannot open " + path.string() + ".");
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        // Judge the format from the first chunk, so a large file that is no image is not read whole.
        if (bytes.size() == got && sniffImageFormat(bytes) == ImageFileFormat::unknown) break;
    }
    if (std::ferror(file.get())) throw ImageDecodeError("Cannot read " + path.string() + ".");
    return decodeImage(bytes);
}

}  // namespace PlatformImage
