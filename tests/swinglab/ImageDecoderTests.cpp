#include "platform/image/ImageDecoder.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestImages.h"
#include "platform/image/ImageFormatDecoders.h"
#include "platform/image/ImageOrientation.h"

using namespace PlatformImage;
using TestImages::Quadrant;

namespace {

struct OrientationCase {
    int orientation;
    // Quadrant colours of the upright result: top-left, top-right, bottom-left, bottom-right.
    Quadrant tl, tr, bl, br;
    bool swapsSides;
};

// The stored picture is quadrants(): red TL, green TR, blue BL, white BR, 64 wide and 32 high.
const OrientationCase orientationCases[] = {
    {1, Quadrant::red, Quadrant::green, Quadrant::blue, Quadrant::white, false},
    {2, Quadrant::green, Quadrant::red, Quadrant::white, Quadrant::blue, false},
    {3, Quadrant::white, Quadrant::blue, Quadrant::green, Quadrant::red, false},
    {4, Quadrant::blue, Quadrant::white, Quadrant::red, Quadrant::green, false},
    {5, Quadrant::red, Quadrant::blue, Quadrant::green, Quadrant::white, true},
    {6, Quadrant::blue, Quadrant::red, Quadrant::white, Quadrant::green, true},
    {7, Quadrant::white, Quadrant::green, Quadrant::blue, Quadrant::red, true},
    {8, Quadrant::green, Quadrant::white, Quadrant::red, Quadrant::blue, true},
};

void expectUpright(const RgbaImage& image, const OrientationCase& c) {
    ASSERT_EQ(c.swapsSides ? 32u : 64u, image.width);
    ASSERT_EQ(c.swapsSides ? 64u : 32u, image.height);
    const std::uint32_t x0 = image.width / 4, x1 = image.width * 3 / 4;
    const std::uint32_t y0 = image.height / 4, y1 = image.height * 3 / 4;
    EXPECT_EQ(c.tl, TestImages::quadrantColour(image, x0, y0));
    EXPECT_EQ(c.tr, TestImages::quadrantColour(image, x1, y0));
    EXPECT_EQ(c.bl, TestImages::quadrantColour(image, x0, y1));
    EXPECT_EQ(c.br, TestImages::quadrantColour(image, x1, y1));
}

}  // namespace

TEST(ImageDecoder, PngRoundTripIsExact) {
    RgbaImage original = TestImages::quadrants(7, 5);
    original.pixels[3] = 17;  // a translucent corner survives too
    const RgbaImage decoded = decodeImage(TestImages::png(original));
    EXPECT_EQ(original.width, decoded.width);
    EXPECT_EQ(original.height, decoded.height);
    EXPECT_EQ(original.pixels, decoded.pixels);
}

TEST(ImageDecoder, JpegAppliesEveryExifOrientation) {
    const RgbaImage stored = TestImages::quadrants(64, 32);
    for (const auto& c : orientationCases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        expectUpright(decodeImage(TestImages::jpeg(stored, 95, c.orientation)), c);
    }
}

TEST(ImageDecoder, GreyAndCmykJpegsBecomeRgba) {
    const auto grey = decodeImage(TestImages::greyJpeg(16, 8, 90));
    ASSERT_EQ(16u, grey.width);
    const std::uint8_t* g = grey.at(5, 5);
    EXPECT_NEAR(90, g[0], 2);
    EXPECT_EQ(g[0], g[1]);
    EXPECT_EQ(g[0], g[2]);
    EXPECT_EQ(255, g[3]);

    struct Case {
        std::uint8_t stored[4];
        Quadrant colour;
    };
    const Case cases[] = {
        {{255, 255, 255, 255}, Quadrant::white},  // no ink anywhere
        {{255, 0, 0, 255}, Quadrant::red},        // full magenta and yellow
        {{0, 255, 0, 255}, Quadrant::green},      // full cyan and yellow
        {{0, 0, 0, 255}, Quadrant::unclear},      // all three inks: near black, not a primary
    };
    for (const Case& c : cases) {
        const auto image = decodeImage(TestImages::adobeCmykJpeg(16, 16, c.stored));
        EXPECT_EQ(c.colour, TestImages::quadrantColour(image, 8, 8)) << int(c.stored[0]) << "," << int(c.stored[1]);
    }
    const auto black = decodeImage(TestImages::adobeCmykJpeg(16, 16, cases[3].stored));
    EXPECT_LT(black.at(8, 8)[0], 10);
}

TEST(ImageDecoder, PngAppliesItsExifChunk) {
    const RgbaImage stored = TestImages::quadrants(64, 32);
    for (int o : {3, 6, 8}) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        expectUpright(decodeImage(TestImages::png(stored, o)), orientationCases[o - 1]);
    }
}

TEST(ImageDecoder, HeicDecodesAndAppliesItsRotationProperty) {
    const RgbaImage stored = TestImages::quadrants(64, 32);
    const auto plain = TestImages::heic(stored);
    if (!plain) GTEST_SKIP() << "this libheif has no HEVC encoder, so no HEIC can be made here";
    EXPECT_EQ(ImageFileFormat::heif, sniffImageFormat(*plain));
    expectUpright(decodeImage(*plain), orientationCases[0]);
    for (int o : {3, 6, 8}) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        expectUpright(decodeImage(*TestImages::heic(stored, 90, o)), orientationCases[o - 1]);
    }
}

TEST(ImageDecoder, RefusesMoreThanOneHundredMegapixelsFromTheHeader) {
    const RgbaImage small = TestImages::quadrants(16, 16);
    // 10001 x 10000 is 100.01 megapixels; 10000 x 10000 is exactly the limit.
    const auto bigPng = TestImages::withPngSize(TestImages::png(small), 10001, 10000);
    const auto bigJpeg = TestImages::withJpegSize(TestImages::jpeg(small), 10001, 10000);
    EXPECT_THAT([&] { decodeImage(bigPng); },
                testing::ThrowsMessage<ImageDecodeError>(testing::HasSubstr("more than the 100 megapixels")));
    EXPECT_THAT([&] { decodeImage(bigJpeg); },
                testing::ThrowsMessage<ImageDecodeError>(testing::HasSubstr("more than the 100 megapixels")));
    // Exactly 100 megapixels is still allowed.
    EXPECT_NO_THROW(detail::checkPixelCount(10000, 10000, "PNG"));
    EXPECT_THROW(detail::checkPixelCount(0, 10, "PNG"), ImageDecodeError);

    if (auto heic = TestImages::heic(small)) {
        // Every 'ispe' box (the coded size) claims 10001 x 10000.
        for (std::size_t i = 0; i + 16 <= heic->size(); ++i) {
            if (std::memcmp(heic->data() + i, "ispe", 4) == 0) {
                const std::uint8_t size[8] = {0, 0, 0x27, 0x11, 0, 0, 0x27, 0x10};
                std::memcpy(heic->data() + i + 8, size, 8);
            }
        }
        EXPECT_THAT([&] { decodeImage(*heic); },
                    testing::ThrowsMessage<ImageDecodeError>(testing::HasSubstr("more than the 100 megapixels")));
    }
}

// A grid's output size is not in its 'ispe' box; libheif's own limit must refuse it before it
// allocates and converts the whole canvas.
TEST(ImageDecoder, HeicGridLargerThanItsSizeBoxIsRefusedByLibheif) {
    const auto honest = TestImages::heicGrid(64, 64);
    if (!honest) GTEST_SKIP() << "this libheif has no HEVC encoder, so no HEIC can be made here";
    const RgbaImage tile = decodeImage(*honest);
    EXPECT_EQ(64u, tile.width);
    EXPECT_EQ(TestImages::Quadrant::red, TestImages::quadrantColour(tile, 16, 16));

    const auto huge = TestImages::heicGrid(30000, 30000);
    try {
        decodeImage(*huge);
        ADD_FAILURE() << "a 30000 x 30000 grid was decoded";
    } catch (const ImageDecodeError& e) {
        // Refused by libheif's limit, not by our count after a whole decode.
        EXPECT_THAT(e.what(), testing::HasSubstr("30000"));
        EXPECT_THAT(e.what(), testing::Not(testing::HasSubstr("megapixels")));
    }
}

// Whatever follows the last row is not read: neither megabytes of compressed zeros (which a
// whole-file reader inflates to the end) nor a damaged chunk after them.
TEST(ImageDecoder, PngReadingStopsOnceItsRowsAreComplete) {
    RgbaImage original = TestImages::quadrants(100, 100);
    for (bool interlaced : {false, true}) {
        for (bool brokenTail : {false, true}) {
            SCOPED_TRACE(std::string(interlaced ? "interlaced" : "plain") + (brokenTail ? ", broken tail" : ""));
            const auto bytes = TestImages::pngWithTrailingData(original, 64u << 20, interlaced, brokenTail);
            const RgbaImage decoded = decodeImage(bytes);
            ASSERT_EQ(100u, decoded.width);
            ASSERT_EQ(100u, decoded.height);
            EXPECT_EQ(original.pixels, decoded.pixels);
        }
    }
    // Odd sizes leave some interlace passes empty; the last row is still found.
    for (auto [w, h] : {std::pair{1u, 1u}, {1u, 9u}, {9u, 1u}, {3u, 5u}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const RgbaImage small = TestImages::quadrants(w, h);
        EXPECT_EQ(small.pixels, decodeImage(TestImages::pngWithTrailingData(small, 0, true, true)).pixels);
    }
    // Rows that never arrive are an error, not a picture padded with black.
    auto cut = TestImages::pngWithTrailingData(original, 0, false, false);
    cut.resize(cut.size() / 2);
    EXPECT_THAT([&] { decodeImage(cut); }, testing::ThrowsMessage<ImageDecodeError>(testing::HasSubstr("last row")));
}

TEST(ImageDecoder, DamagedOrForeignBytesThrow) {
    const RgbaImage small = TestImages::quadrants(32, 32);
    auto png = TestImages::png(small);
    auto jpeg = TestImages::jpeg(small);
    const std::string text = "GIF89a is not one of ours, and neither is this text";

    struct Case {
        const char* name;
        TestImages::Bytes bytes;
    };
    TestImages::Bytes truncatedPng(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
    TestImages::Bytes badJpeg(jpeg.begin(), jpeg.begin() + 4);
    badJpeg.insert(badJpeg.end(), 200, 0x5A);  // SOI, then garbage where the markers belong
    TestImages::Bytes badPngCrc = png;
    badPngCrc[20] ^= 0xFF;  // height byte changed without its CRC
    const Case cases[] = {
        {"empty", {}},
        {"text", TestImages::Bytes(text.begin(), text.end())},
        {"truncated PNG", truncatedPng},
        {"PNG with a broken IHDR", badPngCrc},
        {"JPEG with garbage after SOI", badJpeg},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(decodeImage(c.bytes), ImageDecodeError);
    }
}

namespace {

// The process's peak resident memory in bytes since the peak was last reset; -1 when it cannot
// be reset here.
long long resetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    if (!clear) return -1;
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

long long peakMemory() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

}  // namespace

// A JPEG whose data ends early is refused, as a PNG is, not made up to a grey picture; and one
// that claims far more pixels than its data holds takes memory for the rows it has, not for its
// claim (100 megapixels are 400 MB of pixels).
TEST(ImageDecoder, JpegsThatEndEarlyAreRefused) {
    const RgbaImage picture = TestImages::quadrants(256, 256);
    for (int quality : {60, 95}) {
        const auto whole = TestImages::jpeg(picture, quality);
        EXPECT_EQ(256u, decodeImage(whole).height);
        for (double kept : {0.9, 0.5, 0.2}) {
            SCOPED_TRACE("quality " + std::to_string(quality) + ", " + std::to_string(kept) + " of the file");
            const TestImages::Bytes cut(whole.begin(), whole.begin() + static_cast<long>(static_cast<double>(whole.size()) * kept));
            EXPECT_THAT([&] { decodeImage(cut); },
                        testing::ThrowsMessage<ImageDecodeError>(testing::HasSubstr("it ends before its last row")));
        }
    }
    const auto claims = TestImages::withJpegSize(TestImages::jpeg(TestImages::quadrants(64, 64)), 10000, 10000);
    const long long before = resetPeakMemory();
    if (before < 0) GTEST_SKIP() << "the peak memory cannot be reset here (/proc/self/clear_refs)";
    EXPECT_THAT([&] { decodeImage(claims); },
                testing::ThrowsMessage<ImageDecodeError>(testing::HasSubstr("it ends before its last row")));
    EXPECT_LT(peakMemory() - before, 64LL << 20);
}

TEST(ImageDecoder, DecodesFilesAndReportsUnreadableOnes) {
    const auto dir = std::filesystem::temp_directory_path() / ("image-decoder-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "photo.jpg";
    const auto bytes = TestImages::jpeg(TestImages::quadrants(40, 20));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const RgbaImage image = decodeImageFile(path);
    EXPECT_EQ(40u, image.width);
    EXPECT_EQ(20u, image.height);
    EXPECT_THROW(decodeImageFile(dir / "missing.png"), ImageDecodeError);
    EXPECT_THROW(decodeImageFile(dir), ImageDecodeError);
    // Through the bounded reader: a FIFO or a device is refused at once, with its reason.
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.heic");
    EXPECT_THAT([&] { decodeImageFile(dir / "pipe.png"); },
                testing::ThrowsMessage<ImageDecodeError>(testing::HasSubstr("named pipe")));
    EXPECT_THAT([&] { decodeImageFile(dir / "zero.heic"); },
                testing::ThrowsMessage<ImageDecodeError>(testing::HasSubstr("device")));
    std::filesystem::remove_all(dir);
}

TEST(ImageOrientation, IgnoresMalformedTiff) {
    const std::uint8_t good[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ImageOrientation::rotate90Clockwise, readTiffOrientation(good));
    std::uint8_t badValue[sizeof good];
    std::memcpy(badValue, good, sizeof good);
    badValue[19] = 9;
    EXPECT_FALSE(readTiffOrientation(badValue));
    std::uint8_t farIfd[sizeof good];
    std::memcpy(farIfd, good, sizeof good);
    farIfd[4] = 0x7F;  // IFD0 beyond the block
    EXPECT_FALSE(readTiffOrientation(farIfd));
    EXPECT_FALSE(readTiffOrientation(std::span<const std::uint8_t>(good, 20)));  // entry cut short
    EXPECT_FALSE(readTiffOrientation({}));
}
