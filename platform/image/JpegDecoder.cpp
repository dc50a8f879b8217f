// JPEG through libjpeg(-turbo). libjpeg reports fatal errors through a callback that must not
// return, so the decoding runs in a plain C-style function that longjmps back to its own frame;
// everything with a destructor lives in the caller.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "platform/image/ImageDecoder.h"
#include "platform/image/ImageFormatDecoders.h"
#include "platform/image/ImageOrientation.h"

namespace PlatformImage::detail {

namespace {

struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void onJpegError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings (a truncated scan, say) still give a picture; keep them off stderr.
void onJpegMessage(j_common_ptr, int) {}

enum class JpegOutcome { decoded, failed, tooLarge };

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
    if (setjmp(err.jump)) {
        std::strncpy(message, err.message, JMSG_LENGTH_MAX);
        jpeg_destroy_decompress(&cinfo);
        return JpegOutcome::failed;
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
    image.pixels.resize(std::size_t{image.width} * image.height * 4);
    if (cmyk) buffers.cmykRow.resize(std::size_t{image.width} * 4);
    // Adobe writes CMYK inverted (0 = full ink); plain CMYK JPEGs are rare and not inverted.
    const bool inverted = cinfo.saw_Adobe_marker;
    while (cinfo.output_scanline < cinfo.output_height) {
        std::uint8_t* dst = image.pixels.data() + std::size_t{cinfo.output_scanline} * image.width * 4;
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
        case JpegOutcome::tooLarge: checkPixelCount(buffers.headerWidth, buffers.headerHeight, "JPEG"); break;
        case JpegOutcome::decoded: break;
    }
    if (const auto orientation = readTiffOrientation(buffers.exif)) {
        return applyOrientation(buffers.image, *orientation);
    }
    return std::move(buffers.image);
}

}  // namespace PlatformImage::detail
