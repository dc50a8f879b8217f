// JPEG through libjpeg(-turbo). libjpeg reports fatal errors through a callback that must not
// return, so the decoding runs in a plain C-style function that longjmps back to its own frame;
// everything with a destructor lives in the caller.
#include <csetjmp>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include "platform/image/ImageDecoder.h"
#include "platform/image/ImageFormatDecoders.h"
#include "platform/image/ImageOrientation.h"

namespace PlatformImage::detail {

namespace {

struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool truncated;
};

void onJpegError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Data that ends early would be made up to a grey picture: refused at once, before the rows
// that never arrive take any memory. Other warnings still give a picture; keep them off stderr.
void onJpegMessage(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    const int code = cinfo->err->msg_code;
    // The file ends, or its scan's data ends at a marker, before the picture is complete.
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) {
        err->truncated = true;
        std::longjmp(err->jump, 1);
    }
}

enum class JpegOutcome { decoded, failed, truncated, tooLarge };

struct JpegBuffers {
    RgbaImage image;
    std::vector<std::uint8_t> exif;     // TIFF bytes of the first EXIF block, if any
    std::vector<std::uint8_t> cmykRow;  // one row of CMYK samples for Adobe-style JPEGs
    std::uint32_t headerWidth = 0;
    std::uint32_t headerHeight = 0;
};

JpegOutcome runJpegDecode(std::span<const std::uint8_t> bytes, JpegBuffers& buffers, char* message) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = onJpegError;
    err.base.emit_message = onJpegMessage;
    err.message[0] = '\0';
    err.truncated = false;
    if (setjmp(err.jump)) {
        std::strncpy(message, err.message, JMSG_LENGTH_MAX);
        jpeg_destroy_decompress(&cinfo);
        return err.truncated ? JpegOutcome::truncated : JpegOutcome::failed;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);

    buffers.headerWidth = cinfo.image_width;
    buffers.headerHeight = cinfo.image_height;
    const std::uint64_t pixels = std::uint64_t{cinfo.image_width} * cinfo.image_height;
    if (pixels == 0 || pixels > maxDecodedPixels) {
        jpeg_destroy_decompress(&cinfo);
        return JpegOutcome::tooLarge;
    }
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            buffers.exif.assign(m->data + 6, m->data + m->data_length);
            break;
        }
    }

    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);

    RgbaImage& image = buffers.image;
    image.width = cinfo.output_width;
    image.height = cinfo.output_height;
    // The whole picture's room is reserved but its rows are filled in (and take memory) only as
    // they are decoded: memory follows the data actually there rather than the size the header
    // claims, and data that ends early stops the decoding.
    const std::size_t stride = std::size_t{image.width} * 4;
    bool outOfMemory = false;
    try {
        image.pixels.reserve(stride * image.height);
        if (cmyk) buffers.cmykRow.resize(stride);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    if (outOfMemory) {
        std::strncpy(message, "out of memory", JMSG_LENGTH_MAX);
        jpeg_destroy_decompress(&cinfo);
        return JpegOutcome::failed;
    }
    // Adobe writes CMYK inverted (0 = full ink); plain CMYK JPEGs are rare and not inverted.
    const bool inverted = cinfo.saw_Adobe_marker;
    while (cinfo.output_scanline < cinfo.output_height) {
        const std::size_t line = cinfo.output_scanline;
        image.pixels.resize((line + 1) * stride);  // within the capacity reserved above
        std::uint8_t* dst = image.pixels.data() + line * stride;
        JSAMPROW row = cmyk ? buffers.cmykRow.data() : dst;
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (cmyk) {
            for (std::uint32_t x = 0; x < image.width; ++x) {
                const std::uint8_t* s = buffers.cmykRow.data() + std::size_t{x} * 4;
                const unsigned c = inverted ? s[0] : 255u - s[0];
                const unsigned m = inverted ? s[1] : 255u - s[1];
                const unsigned y = inverted ? s[2] : 255u - s[2];
                const unsigned k = inverted ? s[3] : 255u - s[3];
                dst[x * 4 + 0] = static_cast<std::uint8_t>((c * k + 127) / 255);
                dst[x * 4 + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
                dst[x * 4 + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
                dst[x * 4 + 3] = 255;
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return JpegOutcome::decoded;
}

}  // namespace

RgbaImage decodeJpeg(std::span<const std::uint8_t> bytes) {
    JpegBuffers buffers;
    char message[JMSG_LENGTH_MAX] = {};
    switch (runJpegDecode(bytes, buffers, message)) {
        case JpegOutcome::failed: throw ImageDecodeError(std::string("The JPEG image cannot be decoded: ") + message + ".");
        case JpegOutcome::truncated: throw ImageDecodeError("The JPEG image cannot be decoded: it ends before its last row.");
        case JpegOutcome::tooLarge: checkPixelCount(buffers.headerWidth, buffers.headerHeight, "JPEG"); break;
        case JpegOutcome::decoded: break;
    }
    if (const auto orientation = readTiffOrientation(buffers.exif)) {
        return applyOrientation(buffers.image, *orientation);
    }
    return std::move(buffers.image);
}

}  // namespace PlatformImage::detail
