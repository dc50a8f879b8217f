/*
 * Renders small frames of the default hole without a window and judges them by their pixels: the
 * sky against a CPU reference, the tracer and camera by differences between frames, and the PNG by
 * decoding it again. The fixture gives each test a fresh engine and the path of a scratch folder,
 * which is created only when a test or an export needs it. Only the worker-thread test makes a
 * context of its own; the others leave that to the engine.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DuneloftPro/renderer/FairwayRenderEngine.h"
#include "GlTestSupport.h"
#include "platform/core/DomainError.h"
#include "platform/gpu/HeadlessGpuContext.h"

using namespace RendererTest;

namespace {

constexpr int kW = 64, kH = 40;

class OffscreenFrames : public ::testing::Test {
protected:
    void SetUp() override {
        engine = FairwayRenderEngine::create(defaultHole());
        ASSERT_TRUE(engine);
        // The test name keeps the tests' folders apart. The seed is 0 unless gtest shuffles, so
        // the same path can come back with files from an earlier run, and it is therefore cleared
        // before use.
        folder = std::filesystem::temp_directory_path() /
                 ("renderer-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
    }
    // remove_all accepts a missing folder, so tests that write nothing need no special case.
    void TearDown() override { std::filesystem::remove_all(folder); }

    // A straight shot of 61 points: z runs from 0 to -220, and the height starts and ends at 0.5
    // with its peak at t = 0.5, where it is 0.5 + 60 * 0.25 = 15.5.
    std::vector<std::array<float, 3>> shot() const {
        std::vector<std::array<float, 3>> points;
        for (int i = 0; i <= 60; ++i) {
            const float t = static_cast<float>(i) / 60.0f;
            points.push_back({0.0f, 0.5f + 60.0f * t * (1.0f - t), -220.0f * t});
        }
        return points;
    }

    std::shared_ptr<FairwayRenderEngine> engine;
    std::filesystem::path folder;
};

}  // namespace

TEST_F(OffscreenFrames, DefaultHoleShowsSkyAboveAndCourseBelow) {
    auto frame = engine->renderOffscreenBGRA(kW, kH);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->size(), size_t{kW} * kH * 4);
    // Top row: the cloudless sky gradient with the sun's faint glow.
    for (int x : {4, kW / 2, kW - 5}) {
        // The reference is taken at pixel centres. Its v grows upward while frame rows run
        // downward, so row 0 of 40 is v = 1 - 0.5 / 40 = 0.9875.
        const Rgb expected = cloudlessSky(CourseTheme::coastalCliff, (x + 0.5f) / kW, 1.0f - 0.5f / kH);
        const Rgb actual = pixelAt(*frame, kW, x, 0);
        EXPECT_LE(maxDifference(actual, expected), 4) << "x " << x << ": " << actual.r << " " << actual.g << " " << actual.b
                                                      << " vs " << expected.r << " " << expected.g << " " << expected.b;
    }
    // Bottom row: the grass in front of the tee camera, green above red and blue.
    for (int x : {8, kW / 2, kW - 9}) {
        const Rgb ground = pixelAt(*frame, kW, x, kH - 1);
        EXPECT_GT(ground.g, ground.r) << "x " << x;
        EXPECT_GT(ground.g, ground.b) << "x " << x;
    }
    // Opaque everywhere.
    for (size_t i = 3; i < frame->size(); i += 4) ASSERT_EQ((*frame)[i], 255);
}

TEST_F(OffscreenFrames, ProgressOverrideRevealsTheTracer) {
    // No shot is set yet, so even at full progress this frame has no tracer and serves as the
    // background for both differences below.
    const auto empty = engine->renderOffscreenBGRA(kW, kH, 1.0f);
    engine->setShotTrajectory(shot(), false);
    const auto start = engine->renderOffscreenBGRA(kW, kH, 0.0f);
    const auto whole = engine->renderOffscreenBGRA(kW, kH, 1.0f);
    ASSERT_TRUE(empty && start && whole);
    const size_t startPixels = differingPixels(*empty, *start);
    const size_t wholePixels = differingPixels(*empty, *whole);
    EXPECT_GT(startPixels, 0u);
    // The margin of 20 pixels asks for a ribbon that has really grown, not a few pixels more than
    // at progress 0.
    EXPECT_GT(wholePixels, startPixels + 20) << startPixels << " vs " << wholePixels;
    // Frames of the same state are the same frame.
    EXPECT_EQ(differingPixels(*whole, *engine->renderOffscreenBGRA(kW, kH, 1.0f), 0), 0u);
}

TEST_F(OffscreenFrames, TheTracersWhiteCoreRunsUnbroken) {
    // A drawing shot seen from the tee camera, sampled about as densely as a real flight: the
    // ribbon climbs through the frame, and every row it crosses near the camera shows its white
    // core over the aqua band.
    std::vector<std::array<float, 3>> points;
    for (int i = 0; i <= 150; ++i) {
        const float t = static_cast<float>(i) / 150.0f;
        // The sideways drift grows with t squared: 4.5 at half flight and 18 at the end, so the
        // shot starts straight and then bends.
        points.push_back({18.0f * t * t, 0.5f + 60.0f * t * (1.0f - t), -220.0f * t});
    }
    engine->setShotTrajectory(points, false);
    constexpr int w = 480, h = 360;
    auto frame = engine->renderOffscreenBGRA(w, h, 1.0f);
    ASSERT_TRUE(frame);
    // Little red with strong green and blue. White fails the red limit, so a row is found by its
    // coloured band and not by the core under test.
    auto aqua = [](Rgb p) { return p.g > 200 && p.b > 150 && p.r < 130; };
    std::vector<int> ribbonRows;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (aqua(pixelAt(*frame, w, x, y))) {
                // Leaving the row at its first match lists it once and keeps the list ordered from
                // top to bottom.
                ribbonRows.push_back(y);
                break;
            }
        }
    }
    ASSERT_GT(ribbonRows.size(), 40u);
    // The nearer (lower) half of the rows, where the core is more than a pixel wide: the whitest
    // pixel of each row (its least channel) is the core's, and no row may fall well below the rest.
    std::vector<int> whitest;
    // The last two rows are left out. Adding 2 on the left avoids an unsigned subtraction that
    // could wrap; with 100 rows, i runs from 50 to 97.
    for (size_t i = ribbonRows.size() / 2; i + 2 < ribbonRows.size(); ++i) {
        int best = 0;
        for (int x = 0; x < w; ++x) {
            const Rgb p = pixelAt(*frame, w, x, ribbonRows[i]);
            // The least channel measures whiteness: (240, 250, 245) scores 240, but aqua such as
            // (60, 230, 190) only 60. A row where no pixel passes the green limit keeps 0 and
            // fails the comparison with the median.
            if (p.g > 180) best = std::max(best, std::min({p.r, p.g, p.b}));
        }
        whitest.push_back(best);
    }
    std::vector<int> sorted = whitest;
    std::sort(sorted.begin(), sorted.end());
    // The median is the yardstick because a few notched rows barely move it, whereas they would
    // drag down an average.
    const int typical = sorted[sorted.size() / 2];
    EXPECT_GT(typical, 190) << "no white core";
    for (size_t i = 0; i < whitest.size(); ++i) {
        EXPECT_GE(whitest[i], typical - 15) << "a notch in the core at row " << ribbonRows[ribbonRows.size() / 2 + i];
    }
}

TEST_F(OffscreenFrames, CameraPresetChangesTheView) {
    const auto tee = engine->renderOffscreenBGRA(kW, kH);
    engine->cameraPreset = GolfCameraPreset::aerialFlyover;
    const auto aerial = engine->renderOffscreenBGRA(kW, kH);
    ASSERT_TRUE(tee && aerial);
    // A quarter of the 64 * 40 = 2560 pixels is 640; more than that must differ by over 8 levels
    // in some channel.
    EXPECT_GT(differingPixels(*tee, *aerial), size_t{kW} * kH / 4);
}

TEST_F(OffscreenFrames, RendersOnAWorkerThreadWithItsOwnContext) {
    engine->setShotTrajectory(shot(), false);
    const auto onCaller = engine->renderOffscreenBGRA(kW, kH, 0.5f);
    std::optional<std::vector<uint8_t>> onWorker;
    bool workerContextStillCurrent = false;
    std::thread worker([&] {
        auto context = HeadlessGpuContext::create();
        onWorker = engine->renderOffscreenBGRA(kW, kH, 0.5f);
        // Asked inside the lambda, while the worker's context is alive: rendering must leave the
        // caller's context current.
        workerContextStillCurrent = HeadlessGpuContext::current() == context.get();
    });
    worker.join();
    ASSERT_TRUE(onCaller && onWorker);
    EXPECT_TRUE(workerContextStillCurrent);
    // Differences of up to 2 levels are ignored, and two pixels may exceed even that, since the
    // frames come from separate contexts.
    EXPECT_LE(differingPixels(*onCaller, *onWorker, 2), 2u);
}

TEST_F(OffscreenFrames, OddSizes) {
    EXPECT_FALSE(engine->renderOffscreenBGRA(0, 10));
    EXPECT_FALSE(engine->renderOffscreenBGRA(10, 0));
    EXPECT_FALSE(engine->renderOffscreenBGRA(-4, 4));
    // MultisampleFramebuffer throws GpuError for such a size; here the caller gets an empty result
    // instead.
    EXPECT_FALSE(engine->renderOffscreenBGRA(1 << 20, 1));
    const auto single = engine->renderOffscreenBGRA(1, 1);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->size(), 4u);
    const auto strip = engine->renderOffscreenBGRA(96, 1);
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->size(), 96u * 4u);
    const auto image = engine->renderOffscreenImage(5, 3);
    ASSERT_TRUE(image);
    // Rows are packed without padding: 5 pixels * 4 bytes = 20, and three rows make 60.
    EXPECT_EQ(image->bytesPerRow, 20u);
    EXPECT_EQ(image->bgra.size(), 60u);
}

TEST_F(OffscreenFrames, StillPngIsWrittenAndDecodesToTheFrame) {
    // Neither subfolder exists at this point, so the export has to create the whole chain.
    const std::filesystem::path path = folder / "nested" / "stills" / "course.png";
    const uint64_t size = engine->exportStillPNG(kW, kH, path);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(size, std::filesystem::file_size(path));

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
    EXPECT_EQ(image.width, static_cast<png_uint_32>(kW));
    EXPECT_EQ(image.height, static_cast<png_uint_32>(kH));
    // The format is chosen between the two libpng calls: PNG_IMAGE_SIZE depends on it, and the
    // final read converts to it, so the decoded bytes line up with the frame's.
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> decoded(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr)) << image.message;
    const auto frame = engine->renderOffscreenBGRA(kW, kH);
    ASSERT_TRUE(frame);
    // PNG is lossless, so a tolerance of 0 holds for the colour channels; differingPixels does not
    // compare alpha.
    EXPECT_EQ(differingPixels(decoded, *frame, 0), 0u);

    // A second export replaces the file; no temporary file is left beside it.
    engine->exportStillPNG(kW / 2, kH / 2, path);
    size_t files = 0;
    // Each regular file adds 1, so a leftover beside course.png would make the count 2.
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST_F(OffscreenFrames, StillFailuresAreReported) {
    // With the folder in place, the absence of none.png below can only come from the refused
    // frame.
    std::filesystem::create_directories(folder);
    // No frame: error 501.
    try {
        engine->exportStillPNG(0, 0, folder / "none.png");
        FAIL() << "expected the still error";
    } catch (const DomainError& error) {
        EXPECT_EQ(error.domain(), "DuneloftPro");
        EXPECT_EQ(error.code(), 501);
        EXPECT_STREQ(error.what(), "Failed to capture course still.");
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "none.png"));
    // The destination is a folder: the file cannot be written, error 501.
    std::filesystem::create_directories(folder / "taken.png");
    // A 4 x 4 frame renders, so the error has to come from the writing step.
    EXPECT_THROW(engine->exportStillPNG(4, 4, folder / "taken.png"), DomainError);
    // A file where a folder should be: the folder error itself.
    std::ofstream(folder / "file") << "x";
    EXPECT_THROW(engine->exportStillPNG(4, 4, folder / "file" / "still.png"), std::filesystem::filesystem_error);
}
