// PNG through libpng's progressive reader, fed from memory chunk by chunk and stopped as soon as
// the last row is in: whatever follows the rows (more compressed data, say, which libpng's
// whole-file readers would inflate to its end) is never read. Palette, grey, 16-bit, transparency
// and gamma become 8-bit sRGB RGBA. The orientation comes from an eXIf chunk, walked here.
#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>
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

namespace {

// Adam7: where each pass starts and how far it steps, in columns and rows.
constexpr std::uint32_t kPassX0[7] = {0, 4, 0, 2, 0, 1, 0}, kPassDx[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr std::uint32_t kPassY0[7] = {0, 0, 4, 0, 2, 0, 1}, kPassDy[7] = {8, 8, 8, 4, 4, 2, 2};

std::uint32_t passExtent(std::uint32_t size, std::uint32_t start, std::uint32_t step) {
    return size > start ? (size - start + step - 1) / step : 0;
}

struct ReadState {
    RgbaImage image;
    bool interlaced = false;
    std::uint64_t rowsExpected = 0;  // scanlines of every non-empty pass
    std::uint64_t rowsSeen = 0;
    bool done = false;
    std::string error;
};

ReadState& stateOf(png_structp png) { return *static_cast<ReadState*>(png_get_progressive_ptr(png)); }

// libpng's errors end in a jump back to decodePng; no object with a destructor may be alive in
// the callbacks at that point.
void onError(png_structp png, png_const_charp message) {
    auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
    if (state->error.empty()) state->error = message ? message : "unknown error";
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void onInfo(png_structp png, png_infop info) {
    ReadState& state = stateOf(png);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    state.error = pixelCountProblem(width, height, "PNG");
    if (!state.error.empty()) png_longjmp(png, 1);

    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (transparency) png_set_tRNS_to_alpha(png);
    if (bitDepth == 16) png_set_scale_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if ((colorType & PNG_COLOR_MASK_ALPHA) == 0 && !transparency) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_alpha_mode(png, PNG_ALPHA_PNG, PNG_GAMMA_sRGB);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t{width} * 4) {
        state.error = "unexpected row layout";
        png_longjmp(png, 1);
    }

    // Passes are placed here rather than by libpng, so the rows can be counted exactly.
    state.interlaced = interlace != PNG_INTERLACE_NONE;
    for (int p = 0; p < (state.interlaced ? 7 : 1); ++p) {
        const std::uint32_t columns = state.interlaced ? passExtent(width, kPassX0[p], kPassDx[p]) : width;
        const std::uint32_t rows = state.interlaced ? passExtent(height, kPassY0[p], kPassDy[p]) : height;
        if (columns > 0) state.rowsExpected += rows;
    }
    bool outOfMemory = false;
    try {
        state.image.width = width;
        state.image.height = height;
        state.image.pixels.resize(std::size_t{width} * height * 4);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    if (outOfMemory) {
        state.error = "out of memory";
        png_longjmp(png, 1);
    }
}

void onRow(png_structp png, png_bytep row, png_uint_32 rowInPass, int pass) {
    ReadState& state = stateOf(png);
    if (row == nullptr || state.done) return;
    RgbaImage& image = state.image;
    const std::size_t stride = std::size_t{image.width} * 4;
    if (!state.interlaced) {
        if (rowInPass < image.height) std::memcpy(image.pixels.data() + rowInPass * stride, row, stride);
    } else if (pass >= 0 && pass < 7) {
        const std::uint64_t y = kPassY0[pass] + std::uint64_t{rowInPass} * kPassDy[pass];
        if (y < image.height) {
            std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(y) * stride;
            const std::uint32_t columns = passExtent(image.width, kPassX0[pass], kPassDx[pass]);
            for (std::uint32_t i = 0; i < columns; ++i) {
                std::memcpy(out + (std::size_t{kPassX0[pass]} + std::size_t{i} * kPassDx[pass]) * 4, row + i * 4u, 4);
            }
        }
    }
    if (++state.rowsSeen == state.rowsExpected) state.done = true;
}

}  // namespace

RgbaImage decodePng(std::span<const std::uint8_t> bytes) {
    ReadState state;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, onError, onWarning);
    if (!png) throw ImageDecodeError("The PNG image cannot be decoded: out of memory.");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw ImageDecodeError("The PNG image cannot be decoded: out of memory.");
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        if (state.error.rfind("The PNG image", 0) == 0) throw ImageDecodeError(state.error);
        throw ImageDecodeError("The PNG image cannot be decoded: " + state.error + ".");
    }
    png_set_progressive_read_fn(png, &state, onInfo, onRow, nullptr);

    // Fed a chunk at a time (long chunks in pieces), so nothing past the chunk that completes
    // the rows is looked at; within that chunk libpng inflates at most one row more.
    constexpr std::size_t kPiece = 64 * 1024;
    std::size_t pos = 0;
    while (pos < bytes.size() && !state.done) {
        std::size_t end = bytes.size();
        if (pos == 0) {
            end = std::min<std::size_t>(8, bytes.size());  // the signature
        } else if (bytes.size() - pos >= 12) {
            const std::uint64_t chunk = 12 + std::uint64_t{bigEndian32(bytes.data() + pos)};
            if (chunk <= bytes.size() - pos) end = pos + static_cast<std::size_t>(chunk);
        }
        while (pos < end && !state.done) {
            const std::size_t n = std::min(kPiece, end - pos);
            // libpng takes a non-const pointer but only reads through it.
            png_process_data(png, info, const_cast<png_bytep>(bytes.data() + pos), n);
            pos += n;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!state.done) {
        throw ImageDecodeError(state.rowsExpected == 0 ? "The PNG image cannot be decoded: no image header."
                                                       : "The PNG image cannot be decoded: it ends before its last row.");
    }
    if (const auto orientation = readTiffOrientation(findExifChunk(bytes))) {
        return applyOrientation(state.image, *orientation);
    }
    return std::move(state.image);
}

}  // namespace PlatformImage::detail
