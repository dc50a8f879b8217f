// The GPU compositor against straightforward CPU arithmetic.
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "platform/compositing/GlImageCompositor.h"
#include "platform/image/ImageDecoder.h"

using drawing::BgraBitmap;

namespace {

// Separable Gaussian out to three sigma with the border pixels repeated outward, in doubles.
std::vector<double> referenceBlur(const BgraBitmap& f, int channel, double sigma) {
    // Cutting off at three sigma, rounded up, gives a radius of 42 for sigma 14, so each pass sums
    // 85 samples per pixel.
    const int r = int(std::ceil(3 * sigma));
    std::vector<double> w(r + 1);
    double total = 0;
    // The kernel is symmetric, so one side is stored and every weight but the centre counts twice
    // in the total. Dividing by that total later keeps a flat area at its own level.
    for (int i = 0; i <= r; ++i) total += (i ? 2 : 1) * (w[i] = std::exp(-double(i * i) / (2 * sigma * sigma)));
    // Out-of-range indices repeat the border pixel: with n = 160, -3 becomes 0 and 165 becomes
    // 159.
    auto clampTo = [](int v, int n) { return v < 0 ? 0 : v >= n ? n - 1 : v; };
    std::vector<double> rows(std::size_t(f.width) * f.height), out(rows.size());
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            double s = 0;
            for (int i = -r; i <= r; ++i) s += w[std::abs(i)] * (f.row(y) + 4 * (clampTo(x + i, f.width)))[channel];
            rows[std::size_t(y) * f.width + x] = s / total;
        }
    // The vertical pass reads the finished horizontal sums, not the frame. They stay doubles, so
    // nothing is rounded between the passes.
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            double s = 0;
            for (int i = -r; i <= r; ++i) s += w[std::abs(i)] * rows[std::size_t(clampTo(y + i, f.height)) * f.width + x];
            out[std::size_t(y) * f.width + x] = s / total;
        }
    return out;
}

}  // namespace

TEST(GlImageCompositor, BlurMatchesAGaussianWithClampedEdges) {
    // Blocks of random grey, large enough that the blur has structure to smooth.
    BgraBitmap frame = BgraBitmap(160, 120);
    // The fixed seed repeats the same blocks on every run with a given standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> level(0, 255);
    std::vector<int> blocks(20 * 15);
    for (int& b : blocks) b = level(rng);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            std::uint8_t* p = (frame.row(y) + 4 * (x));
            // Blocks are 8 x 8 pixels, 20 to a row: pixel (17, 9) takes block 1 * 20 + 2 = 22.
            p[0] = std::uint8_t(blocks[(y / 8) * 20 + x / 8]);
            // Green ramps from 0 in column 0 to 255 in column 159, so the left and right borders
            // differ and wrapping around instead of clamping would show.
            p[1] = std::uint8_t(x * 255 / 159);
            p[2] = 128, p[3] = 255;
        }
    auto compositor = GlImageCompositor::create();
    // An empty mask: the output is the background alone.
    CompositeRequest request;
    // The request holds only a pointer, so the frame must outlive the composite call.
    request.frame = &frame;
    request.background = CompositeBackground::blurred;
    request.blurSigma = 14.0f;
    const BgraBitmap out = compositor->composite(request);
    for (int channel : {0, 1}) {
        const auto expected = referenceBlur(frame, channel, 14.0);
        double worst = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) worst = std::max(worst, std::abs(expected[std::size_t(y) * 160 + x] - (out.row(y) + 4 * (x))[channel]));
        EXPECT_LE(worst, 2.5) << "channel " << channel;
    }
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) ASSERT_EQ(255, (out.row(y) + 4 * (x))[3]);

    // The same compositor serves other sizes afterwards.
    BgraBitmap small = BgraBitmap(3, 2);
    small.pixels.assign(small.pixels.size(), 255);
    // Blur sigma is still 14 from the first request, yet the whole-frame mode must return the
    // pixels byte for byte.
    request.frame = &small;
    request.background = CompositeBackground::wholeFrame;
    EXPECT_EQ(small.pixels, compositor->composite(request).pixels);
}

// The studio blur at camera size, on a photo: blurring a reduced copy keeps the look of the full
// Gaussian of sigma 14, edges and corners included.
TEST(GlImageCompositor, StudioBlurOfACameraFrameStaysCloseToTheFullGaussian) {
    const auto photo = PlatformImage::decodeImageFile("/usr/share/doc/opencv-doc/examples/data/aero1.jpg");
    // The loops below use fixed 640 x 480 bounds, so a photo of another size has to stop the test
    // here.
    ASSERT_EQ(640u, photo.width);
    ASSERT_EQ(480u, photo.height);
    BgraBitmap frame = BgraBitmap(640, 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const std::uint8_t* s = photo.at(std::uint32_t(x), std::uint32_t(y));
            std::uint8_t* d = frame.row(y) + 4 * x;
            // The decoded pixel starts with red and the bitmap with blue, hence the swap of bytes
            // 0 and 2.
            d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
        }
    auto compositor = GlImageCompositor::create();
    CompositeRequest request;
    request.frame = &frame;
    request.background = CompositeBackground::blurred;
    request.blurSigma = 14.0f;
    for (bool mirrored : {false, true}) {
        SCOPED_TRACE(mirrored ? "mirrored" : "as shot");
        request.mirrored = mirrored;
        const BgraBitmap out = compositor->composite(request);
        for (int channel : {0, 1, 2}) {
            const auto expected = referenceBlur(frame, channel, 14.0);
            double worst = 0, total = 0;
            for (int y = 0; y < 480; ++y)
                for (int x = 0; x < 640; ++x) {
                    // The reference is blurred unmirrored and read from the opposite column:
                    // output column 0 compares with 639. A symmetric kernel gives the same result
                    // whether flipped before or after.
                    const int sx = mirrored ? 639 - x : x;
                    const double d = std::abs(expected[std::size_t(y) * 640 + sx] - (out.row(y) + 4 * x)[channel]);
                    worst = std::max(worst, d);
                    total += d;
                }
            EXPECT_LE(worst, 2.5) << "channel " << channel;
            // The mean catches what the peak limit lets through: an offset of one level everywhere
            // passes 2.5 but fails 0.6.
            EXPECT_LE(total / (640.0 * 480.0), 0.6) << "channel " << channel;
        }
    }
}

TEST(GlImageCompositor, RefusesWhatItCannotComposite) {
    auto compositor = GlImageCompositor::create();
    CompositeRequest request;
    EXPECT_THROW(compositor->composite(request), CompositingError);
    BgraBitmap frame = BgraBitmap(4, 4);
    // From here the frame is valid, so the sigma alone must cause the next two refusals.
    request.frame = &frame;
    request.background = CompositeBackground::blurred;
    request.blurSigma = 0.0f;
    EXPECT_THROW(compositor->composite(request), CompositingError);
    // Every ordered comparison with NaN is false, so a plain "sigma <= 0" test would not reject
    // it.
    request.blurSigma = std::nanf("");
    EXPECT_THROW(compositor->composite(request), CompositingError);
    BgraBitmap truncated = frame;
    // The size still says 4 x 4, which needs 64 bytes, but only 10 remain.
    truncated.pixels.resize(10);
    request.frame = &truncated;
    request.background = CompositeBackground::wholeFrame;
    EXPECT_THROW(compositor->composite(request), CompositingError);
}
