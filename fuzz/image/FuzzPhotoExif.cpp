// The orientation of a user's photo read from any bytes, taken both as the TIFF block of a JPEG's
// EXIF segment and as a PNG file whose eXIf chunk holds one. Every read stays inside the input;
// the chunk found is the one its header names; an orientation found turns a small image into a
// permutation of its pixels that the inverse orientation turns back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "platform/image/ImageFormatDecoders.h"
#include "platform/image/ImageOrientation.h"

using PlatformImage::ImageOrientation;

namespace {

// 3 x 2 pixels, each a different colour.
PlatformImage::RgbaImage sample() {
    PlatformImage::RgbaImage image;
    image.width = 3;
    image.height = 2;
    for (std::uint8_t i = 0; i < 6; ++i) image.pixels.insert(image.pixels.end(), {i, std::uint8_t(10 * i), 7, 255});
    return image;
}

ImageOrientation inverse(ImageOrientation o) {
    if (o == ImageOrientation::rotate90Clockwise) return ImageOrientation::rotate90CounterClockwise;
    if (o == ImageOrientation::rotate90CounterClockwise) return ImageOrientation::rotate90Clockwise;
    return o;  // the mirrors, the half turn and the two diagonal flips undo themselves
}

void checkOrientation(std::optional<ImageOrientation> orientation) {
    if (!orientation) return;
    const int value = static_cast<int>(*orientation);
    if (value < 1 || value > 8) std::abort();
    const auto stored = sample();
    const auto upright = PlatformImage::applyOrientation(stored, *orientation);
    const bool swaps = value >= 5;
    if (upright.width != (swaps ? stored.height : stored.width) || upright.height != (swaps ? stored.width : stored.height))
        std::abort();
    bool seen[6] = {};
    for (std::size_t p = 0; p < upright.pixels.size(); p += 4) {
        const std::uint8_t id = upright.pixels[p];
        if (id >= 6 || seen[id]) std::abort();
        seen[id] = true;
    }
    const auto back = PlatformImage::applyOrientation(upright, inverse(*orientation));
    if (back.width != stored.width || back.height != stored.height || back.pixels != stored.pixels) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    checkOrientation(PlatformImage::readTiffOrientation(bytes));

    const auto chunk = PlatformImage::detail::findExifChunk(bytes);
    if (!chunk.empty()) {
        // Inside the input, after the signature, announced by its own length and type.
        if (chunk.data() < data + 16 || chunk.data() + chunk.size() > data + size) std::abort();
        const std::uint8_t* header = chunk.data() - 8;
        const std::uint32_t length = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                                     (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
        if (length != chunk.size() || std::memcmp(header + 4, "eXIf", 4) != 0) std::abort();
    }
    checkOrientation(PlatformImage::readTiffOrientation(chunk));
    return 0;
}
