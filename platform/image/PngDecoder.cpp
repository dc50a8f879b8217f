// PNG through libpng's simplified reader (palette, grey, 16-bit and gamma handled there); the
// orientation comes from an eXIf chunk, which that reader skips, so the chunks are walked here.
#include <cstring>
#include <string>

#include <png.h>

#include "platform/image/ImageDecoder.h"
#include "platform/image/ImageFormatDecoders.h"
#include "platform/image/ImageOrientation.h"

namespace PlatformImage::detail {

namespace {

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

}  // namespace

std::span<const std::uint8_t> findExifChunk(std::span<const std::uint8_t> png) {
    std::size_t pos = 8;
    while (pos + 8 <= png.size()) {
        const std::uint32_t length = bigEndian32(png.data() + pos);
        const std::uint8_t* type = png.data() + pos + 4;
        if (length > png.size() - pos - 8) break;
        if (std::memcmp(type, "IDAT", 4) == 0) break;
        if (std::memcmp(type, "eXIf", 4) == 0) return png.subspan(pos + 8, length);
        if (png.size() - pos - 8 - length < 4) break;  // no room for the CRC
        pos += 8 + std::size_t{length} + 4;
    }
    return {};
}

RgbaImage decodePng(std::span<const std::uint8_t> bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        std::string reason = png.message;
        png_image_free(&png);
        throw ImageDecodeError("The PNG image cannot be decoded: " + reason + ".");
    }
    try {
        checkPixelCount(png.width, png.height, "PNG");
    } catch (...) {
        png_image_free(&png);
        throw;
    }
    png.format = PNG_FORMAT_RGBA;
    RgbaImage image;
    image.width = png.width;
    image.height = png.height;
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        std::string reason = png.message;
        png_image_free(&png);
        throw ImageDecodeError("The PNG image cannot be decoded: " + reason + ".");
    }
    png_image_free(&png);
    if (const auto orientation = readTiffOrientation(findExifChunk(bytes))) {
        return applyOrientation(image, *orientation);
    }
    return image;
}

}  // namespace PlatformImage::detail
