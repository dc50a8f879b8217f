/*
 * Builds small image files in memory for tests: JPEG, PNG and HEIC with known colours and an
 * optional orientation, plus files whose headers or structure are set by hand. The plain encoders
 * start from an RGBA picture, typically the four-colour one from quadrants, and quadrantColour
 * reads a decoded pixel back as one of those colours. JPEG and HEIC go through their libraries,
 * while the HEIC grid and the PNG with trailing data are put together byte by byte from the box
 * and chunk helpers. The two resizing functions patch the size in a finished file and leave its
 * pixel data as it was.
 */
#include "TestImages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>
#include <libheif/heif.h>
#include <zlib.h>

#include "platform/image/PngEncoder.h"

namespace TestImages {

using PlatformImage::RgbaImage;

// Paints red top left, green top right, blue bottom left and white bottom right, all opaque, so
// any rotation or mirroring moves a recognisable colour. With odd sizes the right and bottom parts
// get the extra line: a width of 5 splits into columns 0-1 and 2-4.
PlatformImage::RgbaImage quadrants(std::uint32_t w, std::uint32_t h) {
    RgbaImage image;
    image.width = w;
    image.height = h;
    // Widening before multiplying keeps the product out of 32-bit arithmetic.
    image.pixels.resize(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = image.pixels.data() + (std::size_t{y} * w + x) * 4;
            const bool right = x >= w / 2, bottom = y >= h / 2;
            const std::uint8_t r = (!right && !bottom) || (right && bottom) ? 255 : 0;
            const std::uint8_t g = (right && !bottom) || (right && bottom) ? 255 : 0;
            const std::uint8_t b = (!right && bottom) || (right && bottom) ? 255 : 0;
            p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
        }
    }
    return image;
}

// Lossy coding shifts the channel values, so anything above 200 counts as on and below 55 as off;
// values from 55 to 200 give unclear. Sample well inside a quadrant, because compression blends
// colours along the edges. Alpha is not looked at.
Quadrant quadrantColour(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.at(x, y);
    auto on = [](std::uint8_t v) { return v > 200; };
    auto off = [](std::uint8_t v) { return v < 55; };
    if (on(p[0]) && off(p[1]) && off(p[2])) return Quadrant::red;
    if (off(p[0]) && on(p[1]) && off(p[2])) return Quadrant::green;
    if (off(p[0]) && off(p[1]) && on(p[2])) return Quadrant::blue;
    if (on(p[0]) && on(p[1]) && on(p[2])) return Quadrant::white;
    return Quadrant::unclear;
}

namespace {

// A little-endian TIFF block with one IFD0 entry: the orientation.
Bytes tiffWithOrientation(int orientation) {
    // The block is 26 bytes: 8 of header, 2 of entry count, 12 of entry and 4 for the next offset.
    // A SHORT sits at the start of its 4-byte value field, so in little-endian order the
    // orientation, 1 to 8, is the first of those bytes.
    Bytes t = {'I', 'I', 42, 0, 8, 0, 0, 0,  // header, IFD0 at 8
               1, 0,                         // one entry
               0x12, 0x01, 3, 0, 1, 0, 0, 0, // tag 0x0112, SHORT, count 1
               static_cast<std::uint8_t>(orientation), 0, 0, 0,
               0, 0, 0, 0};                  // no next IFD
    return t;
}

// Overwrites four existing bytes, most significant first, as PNG wants; the buffer must already
// reach at + 4. append32 further down grows the buffer instead.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = std::uint8_t(v >> 24), b[at + 1] = std::uint8_t(v >> 16), b[at + 2] = std::uint8_t(v >> 8),
    b[at + 3] = std::uint8_t(v);
}

}  // namespace

Bytes jpeg(const RgbaImage& image, int quality, std::optional<int> exifOrientation) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    // Starting from a null pointer makes libjpeg allocate the output buffer itself. It stays with
    // the caller after jpeg_destroy_compress, hence the separate free at the end.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = 4;
    // A libjpeg-turbo extension that takes RGBA rows as they are and ignores the alpha byte. It
    // has to be set before jpeg_set_defaults, which derives the stored colour space from it.
    cinfo.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // Extra markers may be written only between jpeg_start_compress and the first scanline.
    if (exifOrientation) {
        // An APP1 segment is recognised as Exif by this six-byte prefix; the TIFF block follows
        // directly.
        Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
        const Bytes tiff = tiffWithOrientation(*exifOrientation);
        app1.insert(app1.end(), tiff.begin(), tiff.end());
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg's row type is not const, though compression just reads the row.
        JSAMPROW row = const_cast<std::uint8_t*>(image.at(0, cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The pointer and size are final only after jpeg_finish_compress, so the copy is made here,
    // before the buffer is freed.
    Bytes bytes(out, out + outSize);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return bytes;
}

namespace {

// Encodes a single-colour picture: one row is filled with copies of the sample and sent h times.
// The sample must hold as many bytes as there are components, and the colour space must match that
// count.
Bytes plainJpeg(std::uint32_t w, std::uint32_t h, int components, J_COLOR_SPACE space, const std::uint8_t* sample) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(std::size_t(w) * components);
    for (std::uint32_t x = 0; x < w; ++x) std::memcpy(row.data() + x * components, sample, components);
    while (cinfo.next_scanline < h) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes bytes(out, out + outSize);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return bytes;
}

}  // namespace

Bytes greyJpeg(std::uint32_t w, std::uint32_t h, std::uint8_t grey) { return plainJpeg(w, h, 1, JCS_GRAYSCALE, &grey); }

// For CMYK input, libjpeg's defaults store the four channels unconverted and add an Adobe marker,
// so the given bytes are the stored values, with no inversion applied here.
Bytes adobeCmykJpeg(std::uint32_t w, std::uint32_t h, const std::uint8_t cmykStored[4]) {
    return plainJpeg(w, h, 4, JCS_CMYK, cmykStored);
}

Bytes png(const RgbaImage& image, std::optional<int> exifOrientation) {
    std::vector<std::uint8_t> bgra(image.pixels.size());
    // The encoder takes BGRA, so red and blue change places; green and alpha keep theirs.
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        bgra[i] = image.pixels[i + 2], bgra[i + 1] = image.pixels[i + 1], bgra[i + 2] = image.pixels[i],
        bgra[i + 3] = image.pixels[i + 3];
    }
    Bytes bytes = PlatformImage::encodePNG(bgra, image.width, image.height);
    if (exifOrientation) {
        const Bytes tiff = tiffWithOrientation(*exifOrientation);
        // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC. The 26-byte TIFF
        // block therefore gives 38 bytes.
        Bytes chunk(8 + tiff.size() + 4);
        put32(chunk, 0, static_cast<std::uint32_t>(tiff.size()));
        std::memcpy(chunk.data() + 4, "eXIf", 4);
        std::memcpy(chunk.data() + 8, tiff.data(), tiff.size());
        // The CRC covers the type and the data but not the length, here 4 + 26 = 30 bytes from
        // offset 4.
        put32(chunk, 8 + tiff.size(), static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, 4 + tiff.size())));
        // IHDR takes 4 + 4 + 13 + 4 = 25 bytes after the 8-byte signature, so the chunk lands at
        // offset 33, ahead of the image data.
        bytes.insert(bytes.begin() + 8 + 25, chunk.begin(), chunk.end());  // after signature and IHDR
    }
    return bytes;
}

// Returns nothing when libheif has no usable HEVC encoder, so a test can skip itself; a failure
// during encoding throws instead.
std::optional<Bytes> heic(const RgbaImage& image, int quality, int orientation) {
    if (!heif_have_encoder_for_format(heif_compression_HEVC)) return std::nullopt;
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
        heif_context_free(ctx);
        return std::nullopt;
    }
    heif_encoder_set_lossy_quality(encoder, quality);
    heif_image* img = nullptr;
    heif_image_create(static_cast<int>(image.width), static_cast<int>(image.height), heif_colorspace_RGB,
                      heif_chroma_interleaved_RGB, &img);
    heif_image_add_plane(img, heif_channel_interleaved, static_cast<int>(image.width),
                         static_cast<int>(image.height), 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    // Rows in the plane can be longer than width * 3, so each is addressed through the stride.
    // Copying three of the four source bytes drops the alpha.
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            std::memcpy(plane + std::size_t(y) * stride + x * 3, image.at(x, y), 3);
        }
    }
    heif_encoding_options* options = heif_encoding_options_alloc();
    // heif_orientation uses the Exif numbering, 1 to 8, so the value can be cast directly.
    options->image_orientation = static_cast<heif_orientation>(orientation);
    const heif_error encoded = heif_context_encode_image(ctx, img, encoder, options, nullptr);
    // These three are no longer needed once the picture is encoded and are released before the
    // result is checked, which leaves the context as the one thing to free on either path.
    heif_encoding_options_free(options);
    heif_image_release(img);
    heif_encoder_release(encoder);
    if (encoded.code != heif_error_Ok) {
        heif_context_free(ctx);
        throw std::runtime_error(std::string("HEIC encoding failed: ") + encoded.message);
    }
    Bytes bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    // A C callback cannot capture, so the target vector travels through userdata. Appending keeps
    // the result right even if the data comes in several pieces.
    writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
        auto* out = static_cast<Bytes*>(userdata);
        out->insert(out->end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    };
    heif_context_write(ctx, &writer, &bytes);
    heif_context_free(ctx);
    return bytes;
}

namespace {

void append32(Bytes& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(std::uint8_t(v >> shift));
}
void append16(Bytes& b, std::uint16_t v) {
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
}
void appendText(Bytes& b, const char* text) { b.insert(b.end(), text, text + std::strlen(text)); }

// The size field counts its own 4 bytes and the type as well, so an 8-byte payload is written with
// size 16. The type must be exactly four characters.
Bytes box(const char* type, const Bytes& payload) {
    Bytes b;
    append32(b, static_cast<std::uint32_t>(8 + payload.size()));
    appendText(b, type);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
Bytes fullBox(const char* type, std::uint8_t version, std::uint32_t flags, const Bytes& payload) {
    // One version byte and 24 bits of flags come before the payload, making the header 12 bytes in
    // all.
    Bytes body{version, std::uint8_t(flags >> 16), std::uint8_t(flags >> 8), std::uint8_t(flags)};
    body.insert(body.end(), payload.begin(), payload.end());
    return box(type, body);
}
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// The whole box of the given type found first in `file` (searched as bytes), or empty.
Bytes findBox(const Bytes& file, const char* type) {
    // Starts at 4 because the size field sits in front of the type. A byte search also reaches
    // nested boxes such as hvcC without walking their parents.
    for (std::size_t i = 4; i + 4 <= file.size(); ++i) {
        if (std::memcmp(file.data() + i, type, 4) != 0) continue;
        const std::size_t size = (std::size_t(file[i - 4]) << 24) | (std::size_t(file[i - 3]) << 16) |
                                 (std::size_t(file[i - 2]) << 8) | file[i - 1];
        // The four letters can turn up by chance inside other data; a size below 8 or past the end
        // of the file rules such a match out and the search goes on.
        if (size >= 8 && i - 4 + size <= file.size()) return Bytes(file.begin() + long(i - 4), file.begin() + long(i - 4 + size));
    }
    return {};
}

Bytes pngChunk(const char* type, const Bytes& data) {
    Bytes c;
    append32(c, static_cast<std::uint32_t>(data.size()));
    appendText(c, type);
    c.insert(c.end(), data.begin(), data.end());
    append32(c, static_cast<std::uint32_t>(crc32(0, c.data() + 4, static_cast<uInt>(4 + data.size()))));
    return c;
}

// The filtered scanlines (filter 0) of the RGB image, pass by pass when interlaced.
Bytes rawScanlines(const RgbaImage& image, bool interlaced) {
    // The Adam7 start and step of the seven passes. An 8x8 picture gives 1, 1, 1, 2, 2, 4 and 4
    // rows: 15 filter bytes plus 192 colour bytes, 207 in total.
    static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static const int dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    Bytes raw;
    const int passes = interlaced ? 7 : 1;
    for (int p = 0; p < passes; ++p) {
        const std::uint32_t sx = interlaced ? x0[p] : 0, sy = interlaced ? y0[p] : 0;
        const std::uint32_t stepX = interlaced ? dx[p] : 1, stepY = interlaced ? dy[p] : 1;
        // A picture 4 pixels wide has nothing in the second pass, which starts at column 4;
        // without this check stray filter bytes would shift all later rows.
        if (sx >= image.width || sy >= image.height) continue;  // an empty pass has no scanlines
        for (std::uint32_t y = sy; y < image.height; y += stepY) {
            raw.push_back(0);
            for (std::uint32_t x = sx; x < image.width; x += stepX) raw.insert(raw.end(), image.at(x, y), image.at(x, y) + 3);
        }
    }
    return raw;
}

}  // namespace

// Wraps one real 64x64 tile in a hand-made HEIC whose grid item declares the given size. Sizes are
// stored in 16 bits, so 65535 is the largest that fits. Returns nothing when no HEVC encoder is
// available.
std::optional<Bytes> heicGrid(std::uint32_t gridWidth, std::uint32_t gridHeight) {
    const auto tile = heic(quadrants(64, 64));
    if (!tile) return std::nullopt;
    const Bytes hvcC = findBox(*tile, "hvcC");
    const Bytes mdat = findBox(*tile, "mdat");
    if (hvcC.empty() || mdat.size() <= 8) throw std::runtime_error("no hvcC or mdat in the encoded tile");
    // Drops the 8-byte box header, leaving the coded tile that goes into the new mdat.
    const Bytes tileData(mdat.begin() + 8, mdat.end());

    Bytes ispePayload;
    append32(ispePayload, 64);
    append32(ispePayload, 64);
    const Bytes ispe = fullBox("ispe", 0, 0, ispePayload);

    Bytes gridData{0, 0, 0, 0};  // version, flags (16-bit sizes), one row, one column
    append16(gridData, static_cast<std::uint16_t>(gridWidth));
    append16(gridData, static_cast<std::uint16_t>(gridHeight));

    Bytes ftypPayload;
    appendText(ftypPayload, "heic");
    append32(ftypPayload, 0);
    appendText(ftypPayload, "mif1heic");
    const Bytes ftyp = box("ftyp", ftypPayload);

    // The tile's offset in the file depends on the size of this box, which contains that offset.
    // It is a fixed 4-byte field, so building the box once with 0 gives the true size, and a
    // second build fills in the real offset.
    auto metaFor = [&](std::uint32_t tileOffset) {
        Bytes hdlr{0, 0, 0, 0};
        appendText(hdlr, "pict");
        hdlr.insert(hdlr.end(), 13, 0);  // reserved, empty name
        Bytes pitm;
        append16(pitm, 1);
        auto infe = [](std::uint16_t id, const char* type) {
            Bytes e;
            append16(e, id);
            append16(e, 0);
            appendText(e, type);
            e.push_back(0);
            return fullBox("infe", 2, 0, e);
        };
        Bytes iinf;
        append16(iinf, 2);
        iinf = concat({iinf, infe(1, "grid"), infe(2, "hvc1")});
        // Item 1, the grid, refers to one item, number 2, the tile.
        Bytes dimg;
        append16(dimg, 1);
        append16(dimg, 1);
        append16(dimg, 2);
        Bytes iloc{0x44, 0x00};  // 4-byte offsets and lengths; no base offset or index
        append16(iloc, 2);
        // The fields are item id, construction method, data reference and number of extents.
        // Method 1 means the offset counts from the start of idat, method 0 from the start of the
        // file.
        append16(iloc, 1), append16(iloc, 1), append16(iloc, 0), append16(iloc, 1);  // grid: in idat
        append32(iloc, 0), append32(iloc, static_cast<std::uint32_t>(gridData.size()));
        append16(iloc, 2), append16(iloc, 0), append16(iloc, 0), append16(iloc, 1);  // tile: in the file
        append32(iloc, tileOffset), append32(iloc, static_cast<std::uint32_t>(tileData.size()));
        // Properties are numbered from 1 in ipco order: hvcC, ispe, ispe. The grid uses number 3;
        // the tile uses 1, marked essential by the high bit in 0x81, and 2. Both ispe entries say
        // 64x64, so the requested size appears in the grid data alone.
        Bytes ipma;
        append32(ipma, 2);
        append16(ipma, 1), ipma.push_back(1), ipma.push_back(3);
        append16(ipma, 2), ipma.push_back(2), ipma.push_back(0x81), ipma.push_back(2);
        const Bytes iprp = box("iprp", concat({box("ipco", concat({hvcC, ispe, ispe})), fullBox("ipma", 0, 0, ipma)}));
        return fullBox("meta", 0, 0,
                       concat({fullBox("hdlr", 0, 0, hdlr), fullBox("pitm", 0, 0, pitm), fullBox("iinf", 0, 0, iinf),
                               fullBox("iref", 0, 0, box("dimg", dimg)), fullBox("iloc", 1, 0, iloc),
                               box("idat", gridData), iprp}));
    };
    const std::size_t metaSize = metaFor(0).size();
    // The tile follows ftyp, meta and the 8-byte header of mdat.
    const auto tileOffset = static_cast<std::uint32_t>(ftyp.size() + metaSize + 8);
    return concat({ftyp, metaFor(tileOffset), box("mdat", tileData)});
}

// Writes an RGB PNG whose compressed stream carries on with zeros after the last row. The rows
// fill the first IDAT and the surplus the second, so a decoder can have the whole picture before
// it meets the surplus.
Bytes pngWithTrailingData(const RgbaImage& image, std::size_t extraZeroBytes, bool interlaced, bool breakTrailingCrc) {
    Bytes ihdr;
    append32(ihdr, image.width);
    append32(ihdr, image.height);
    // Bit depth 8, colour type 2 (RGB), default compression and filter methods, then the interlace
    // flag.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, std::uint8_t(interlaced ? 1 : 0)});

    Bytes raw = rawScanlines(image, interlaced);
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit");
    // All calls share one z_stream, so their outputs joined in call order form a single zlib
    // stream; leaving out or reordering a piece would corrupt it.
    auto deflateAll = [&](Bytes& input, int flush) {
        Bytes out(deflateBound(&z, static_cast<uLong>(input.size())) + 64);
        z.next_in = input.data();
        z.avail_in = static_cast<uInt>(input.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (deflate(&z, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate");
        out.resize(out.size() - z.avail_out);
        return out;
    };
    const Bytes rows = deflateAll(raw, Z_FULL_FLUSH);  // the rows end on a byte boundary here
    Bytes zeros(1 << 20, 0);
    Bytes trailing;
    // Zeros are added in blocks of 1 MiB, so the count is rounded up: 1 extra byte gives a full
    // block, 0 gives none.
    for (std::size_t done = 0; done < extraZeroBytes; done += zeros.size()) {
        const Bytes part = deflateAll(zeros, Z_NO_FLUSH);
        trailing.insert(trailing.end(), part.begin(), part.end());
    }
    Bytes none;
    // Finishing with no input flushes what deflate still holds and writes the closing checksum.
    const Bytes end = deflateAll(none, Z_FINISH);
    trailing.insert(trailing.end(), end.begin(), end.end());
    deflateEnd(&z);

    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes second = pngChunk("IDAT", trailing);
    // Flips the last CRC byte of the second IDAT, leaving the chunk with the rows intact.
    if (breakTrailingCrc) second.back() ^= 0xFF;
    return concat({png, pngChunk("IHDR", ihdr), pngChunk("IDAT", rows), second, pngChunk("IEND", {})});
}

// Changes the declared size in a copy of the file and renews the header's CRC, so the header still
// passes its check while the image data keeps its old dimensions.
Bytes withPngSize(Bytes png, std::uint32_t width, std::uint32_t height) {
    // IHDR data starts at 16: width, height; its CRC covers type and data (17 bytes) at 12..28.
    put32(png, 16, width);
    put32(png, 20, height);
    put32(png, 29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
    return png;
}

Bytes withJpegSize(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
    // Begins after the 2-byte SOI marker and hops from segment to segment.
    for (std::size_t i = 2; i + 9 < jpeg.size();) {
        if (jpeg[i] != 0xFF) break;
        const std::uint8_t marker = jpeg[i + 1];
        const std::size_t length = (std::size_t(jpeg[i + 2]) << 8) | jpeg[i + 3];
        // These are the baseline, extended and progressive frame headers. After the marker, length
        // and precision byte comes the height at i + 5, then the width at i + 7.
        if (marker >= 0xC0 && marker <= 0xC2) {
            jpeg[i + 5] = std::uint8_t(height >> 8), jpeg[i + 6] = std::uint8_t(height);
            jpeg[i + 7] = std::uint8_t(width >> 8), jpeg[i + 8] = std::uint8_t(width);
            return jpeg;
        }
        // The length counts its own two bytes but not the marker, hence the extra 2: a segment at
        // 2 with length 16 leads to 20.
        i += 2 + length;
    }
    throw std::runtime_error("no SOF marker in the JPEG");
}

}  // namespace TestImages
