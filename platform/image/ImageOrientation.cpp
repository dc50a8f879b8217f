/*
 * Finds the orientation value in a TIFF block and rearranges pixels to match it.
 * readTiffOrientation() checks the header, then walks the first directory through TiffReader,
 * treating every offset and count as possibly wrong. Its result, when there is one, is a valid
 * enumerator that applyOrientation() can map directly to pixel positions.
 */
#include "platform/image/ImageOrientation.h"

#include <cstring>

namespace PlatformImage {

namespace {

// Reads integers in the file's byte order. u16() and u32() do no bounds check, so has() must have
// accepted the range first.
struct TiffReader {
    std::span<const std::uint8_t> bytes;
    bool littleEndian = true;

    bool has(std::size_t offset, std::size_t count) const {
        // Compares with the space left instead of adding offset and count, which could wrap
        // around. With 20 bytes, offset 16 and count 12, it tests 12 <= 4 and refuses.
        return offset <= bytes.size() && count <= bytes.size() - offset;
    }
    std::uint16_t u16(std::size_t offset) const {
        const std::uint8_t* p = bytes.data() + offset;
        return littleEndian ? std::uint16_t(p[0] | (p[1] << 8)) : std::uint16_t((p[0] << 8) | p[1]);
    }
    std::uint32_t u32(std::size_t offset) const {
        const std::uint8_t* p = bytes.data() + offset;
        // Each byte is widened before shifting, because a byte of 0x80 or more shifted by 24 would
        // not fit a signed int.
        return littleEndian ? std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                                  (std::uint32_t(p[3]) << 24)
                            : (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
                                  std::uint32_t(p[3]);
    }
};

constexpr std::uint16_t orientationTag = 0x0112;
constexpr std::uint16_t typeShort = 3;

}  // namespace

std::optional<ImageOrientation> readTiffOrientation(std::span<const std::uint8_t> tiff) {
    TiffReader r{tiff};
    if (!r.has(0, 8)) return std::nullopt;
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        r.littleEndian = true;
    } else if (tiff[0] == 'M' && tiff[1] == 'M') {
        r.littleEndian = false;
    } else {
        return std::nullopt;
    }
    if (r.u16(2) != 42) return std::nullopt;
    // The offset counts from the start of the TIFF block and comes from the data, so it may point
    // anywhere.
    const std::size_t ifd = r.u32(4);
    if (!r.has(ifd, 2)) return std::nullopt;
    const std::size_t count = r.u16(ifd);
    for (std::size_t i = 0; i < count; ++i) {
        // Entries of 12 bytes follow the 2-byte count: with the directory at 8, entry 0 is at 10
        // and entry 1 at 22.
        const std::size_t entry = ifd + 2 + i * 12;
        // Checked per entry, so a tag near the front is still found when the count claims more
        // entries than the data holds.
        if (!r.has(entry, 12)) return std::nullopt;
        if (r.u16(entry) != orientationTag) continue;
        // A malformed orientation entry ends the search; later duplicates are not tried.
        if (r.u16(entry + 2) != typeShort || r.u32(entry + 4) != 1) return std::nullopt;
        const std::uint16_t value = r.u16(entry + 8);  // a lone SHORT sits left-justified in the value field
        // This range is what makes the cast below yield a named enumerator.
        if (value < 1 || value > 8) return std::nullopt;
        return static_cast<ImageOrientation>(value);
    }
    return std::nullopt;
}

RgbaImage applyOrientation(const RgbaImage& stored, ImageOrientation orientation) {
    if (orientation == ImageOrientation::upright || stored.empty()) return stored;
    const std::uint32_t w = stored.width;
    const std::uint32_t h = stored.height;
    const int o = static_cast<int>(orientation);
    // Values from 5 up exchange rows and columns, so the output's sides swap while its byte count
    // stays the same.
    const bool swaps = o >= 5;
    RgbaImage out;
    out.width = swaps ? h : w;
    out.height = swaps ? w : h;
    out.pixels.resize(stored.pixels.size());
    for (std::uint32_t sy = 0; sy < h; ++sy) {
        for (std::uint32_t sx = 0; sx < w; ++sx) {
            // (sx, sy) is the stored position and (dx, dy) its place in the output. For a 3 x 2
            // image turned 90° clockwise, the output is 2 x 3: stored (0, 0) goes to (1, 0), the
            // top right, and (2, 1) goes to (0, 2), the bottom left.
            std::uint32_t dx = sx, dy = sy;
            switch (orientation) {
                case ImageOrientation::upright: break;
                case ImageOrientation::mirrored: dx = w - 1 - sx; break;
                case ImageOrientation::rotated180: dx = w - 1 - sx; dy = h - 1 - sy; break;
                case ImageOrientation::flipped: dy = h - 1 - sy; break;
                case ImageOrientation::transposed: dx = sy; dy = sx; break;
                case ImageOrientation::rotate90Clockwise: dx = h - 1 - sy; dy = sx; break;
                case ImageOrientation::transversed: dx = h - 1 - sy; dy = w - 1 - sx; break;
                case ImageOrientation::rotate90CounterClockwise: dx = sy; dy = w - 1 - sx; break;
            }
            // Each case maps positions one to one, so every output pixel is written exactly once.
            // The row offset uses out.width, which differs from w when the sides swap.
            std::memcpy(out.pixels.data() + (std::size_t{dy} * out.width + dx) * 4, stored.at(sx, sy), 4);
        }
    }
    return out;
}

}  // namespace PlatformImage
