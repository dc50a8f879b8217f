/*
 * Encodes small hand-made pictures with encodePNG and checks the result through libpng, so the
 * encoder is judged by an independent reader. One test compares every byte read back with the
 * expected RGBA order and checks the file signature. The other passes zero sizes and buffers that
 * do not hold exactly width x height x 4 bytes, and expects ImageEncodeError each time.
 */
#include "platform/image/PngEncoder.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

using PlatformImage::encodePNG;
using PlatformImage::ImageEncodeError;

namespace {

// Reads PNG bytes back with libpng itself, as RGBA.
std::vector<std::uint8_t> readBackRGBA(const std::vector<std::uint8_t>& png, std::uint32_t& w, std::uint32_t& h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
    // Has to be set between the two libpng calls: it asks for conversion to four bytes a pixel,
    // and PNG_IMAGE_SIZE is computed from it, so 3 x 2 gives 24 bytes.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) << image.message;
    w = image.width;
    h = image.height;
    return out;
}

}  // namespace

TEST(PngEncoder, SwapsBgraToRgbaAndKeepsRowOrderAndAlpha) {
    // 3 x 2: top row blue, green, red; bottom row translucent white, black, opaque grey.
    const std::vector<std::uint8_t> bgra = {
        255, 0, 0, 255,   0, 255, 0, 255,   0, 0, 255, 255,
        255, 255, 255, 128,   0, 0, 0, 0,   90, 90, 90, 255,
    };
    const auto png = encodePNG(bgra, 3, 2);
    // Fatal on failure, because memcmp below reads eight bytes.
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(0, std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8));

    std::uint32_t w = 0, h = 0;
    const auto rgba = readBackRGBA(png, w, h);
    EXPECT_EQ(3u, w);
    EXPECT_EQ(2u, h);
    const std::vector<std::uint8_t> expected = {
        0, 0, 255, 255,   0, 255, 0, 255,   255, 0, 0, 255,
        255, 255, 255, 128,   0, 0, 0, 0,   90, 90, 90, 255,
    };
    EXPECT_EQ(expected, rgba);
}

TEST(PngEncoder, RefusesEmptyOrMismatchedBuffers) {
    const std::vector<std::uint8_t> four(4, 0);
    EXPECT_THROW(encodePNG(four, 0, 1), ImageEncodeError);
    EXPECT_THROW(encodePNG(four, 1, 0), ImageEncodeError);
    EXPECT_THROW(encodePNG(four, 2, 1), ImageEncodeError);   // one pixel short
    EXPECT_THROW(encodePNG({}, 1, 1), ImageEncodeError);
    const std::vector<std::uint8_t> extra(12, 0);
    EXPECT_THROW(encodePNG(extra, 2, 1), ImageEncodeError);  // one pixel too many
}
