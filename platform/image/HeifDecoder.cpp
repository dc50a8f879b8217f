// HEIC (and other HEIF stills) through libheif. libheif applies the HEIF rotation and mirror
// properties while decoding; an EXIF orientation inside a HEIF file is ignored, as the HEIF
// format asks, since those properties already describe the same turn.
#include <cstring>
#include <memory>
#include <string>

#include <libheif/heif.h>

#include "platform/image/ImageDecoder.h"
#include "platform/image/ImageFormatDecoders.h"

namespace PlatformImage::detail {

namespace {

// The longest side libheif may decode: every picture of up to 100 megapixels at an aspect ratio
// up to 1.44 : 1 (all camera formats) fits; the pixel count is checked on top.
constexpr int kMaxSidePixels = 12000;
[[maybe_unused]] constexpr std::uint64_t kMaxMemoryBlockBytes = 1ull << 30;

struct HeifContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};

void check(heif_error error, const char* step) {
    if (error.code != heif_error_Ok) {
        throw ImageDecodeError(std::string("The HEIC image cannot be decoded (") + step + "): " +
                               (error.message ? error.message : "unknown error") + ".");
    }
}

}  // namespace

RgbaImage decodeHeif(std::span<const std::uint8_t> bytes) {
    std::unique_ptr<heif_context, HeifContextDeleter> context(heif_context_alloc());
    if (!context) throw ImageDecodeError("The HEIC image cannot be decoded: out of memory.");
    // libheif's own limits, set before the file is parsed: a grid may claim an output far larger
    // than its 'ispe' box says, and only libheif sees that before it allocates.
    heif_context_set_maximum_image_size_limit(context.get(), kMaxSidePixels);
#if LIBHEIF_HAVE_VERSION(1, 19, 0)
    if (heif_security_limits* limits = heif_context_get_security_limits(context.get())) {
        limits->max_image_size_pixels = maxDecodedPixels;
        limits->max_memory_block_size = kMaxMemoryBlockBytes;
    }
#endif
    check(heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr), "container");

    heif_image_handle* rawHandle = nullptr;
    check(heif_context_get_primary_image_handle(context.get(), &rawHandle), "primary image");
    std::unique_ptr<heif_image_handle, HeifHandleDeleter> handle(rawHandle);

    // The coded size before any rotation: that is what decoding allocates.
    int codedWidth = heif_image_handle_get_ispe_width(handle.get());
    int codedHeight = heif_image_handle_get_ispe_height(handle.get());
    if (codedWidth <= 0 || codedHeight <= 0) {
        codedWidth = heif_image_handle_get_width(handle.get());
        codedHeight = heif_image_handle_get_height(handle.get());
    }
    checkPixelCount(codedWidth > 0 ? codedWidth : 0, codedHeight > 0 ? codedHeight : 0, "HEIC");

    heif_image* rawImage = nullptr;
    check(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr),
          "pixels");
    std::unique_ptr<heif_image, HeifImageDeleter> decoded(rawImage);

    const int width = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    if (plane == nullptr || width <= 0 || height <= 0 || stride < width * 4) {
        throw ImageDecodeError("The HEIC image cannot be decoded: no RGBA pixels.");
    }
    checkPixelCount(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), "HEIC");

    RgbaImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.pixels.resize(std::size_t{image.width} * image.height * 4);
    for (int y = 0; y < height; ++y) {
        std::memcpy(image.pixels.data() + std::size_t(y) * image.width * 4, plane + std::size_t(y) * stride,
                    std::size_t(width) * 4);
    }
    return image;
}

}  // namespace PlatformImage::detail
