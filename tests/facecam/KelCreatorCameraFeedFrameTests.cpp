// The feed's frames: each background mode, mirroring, mask scaling and the settings' timing, on
// synthetic frames with known masks, composited on a real headless GL context.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "KestruneCreatorStudio/capture/KelCreatorCameraFeedV1045.h"
#include "platform/compositing/GlImageCompositor.h"
#include "tests/facecam/FacecamTestSupport.h"

using namespace FacecamTest;
using Feed = KelCreatorCameraFeedV1045;
using Mode = KelFacecamBackgroundModeV1045;
using drawing::BgraBitmap;

namespace {

class FeedFrames : public testing::Test {
protected:
    void SetUp() override {
        camera = std::make_shared<ScriptedCamera>();
        segmenter = std::make_shared<FixedMaskSegmenter>();
        // Person: the middle of a 256 x 192 mask, columns 64..127 (left of centre), rows 48..143.
        segmenter->mask = rectangleMask(256, 192, 64, 48, 128, 144);
        feed = Feed::create({camera, segmenter, GlImageCompositor::create()});
        feed->onFrameReady = [this](std::shared_ptr<const BgraBitmap> image) {
            {
                std::lock_guard<std::mutex> g(m);
                frames.push_back(std::move(image));
            }
            cv.notify_all();
        };
    }
    void TearDown() override {
        // The feed's queue holds the feed while it composites a frame, and the callback that hands
        // the frame over runs before it lets go: wait for that, so the feed and its GL context end
        // here and not on the queue's own thread while the process exits.
        for (int i = 0; i < 2000 && feed.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        feed.reset();
    }

    // Pushes one frame and waits for its composite.
    BgraBitmap composite(Mode mode, bool mirrored, BgraBitmap frame = gradientFrame()) {
        feed->updateSettings(mode, mirrored);
        const std::size_t before = count();
        camera->push(std::move(frame));
        EXPECT_TRUE(waitFor(m, cv, [&] { return frames.size() > before; }));
        std::lock_guard<std::mutex> g(m);
        return frames.empty() ? BgraBitmap{} : *frames.back();
    }
    // Pushes a cut-out frame and holds its composite inside segmentation until `resume` is set.
    bool holdFirstCutout() {
        auto go = resume.get_future().share();
        segmenter->duringSegment = [this, go, first = true]() mutable {
            if (!first) return;
            first = false;
            inside.set_value();
            go.wait_for(10s);
        };
        feed->updateSettings(Mode::cutoutNoBackground, false);
        camera->push(gradientFrame());
        return inside.get_future().wait_for(10s) == std::future_status::ready;
    }
    std::size_t count() {
        std::lock_guard<std::mutex> g(m);
        return frames.size();
    }

    std::shared_ptr<ScriptedCamera> camera;
    std::shared_ptr<FixedMaskSegmenter> segmenter;
    std::shared_ptr<Feed> feed;
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::shared_ptr<const BgraBitmap>> frames;
    std::promise<void> inside, resume;
};

struct Px {
    int b, g, r, a;
    bool operator==(const Px&) const = default;
};
Px px(const BgraBitmap& f, int x, int y) {
    const std::uint8_t* p = (f.row(y) + 4 * (x));
    return {p[0], p[1], p[2], p[3]};
}
Px source(int x, int y) { return {x % 256, y % 256, 200, 255}; }

}  // namespace

TEST(KelCreatorCameraFeedMaskScale, ScalesTheMaskToTheFrameWithoutDividingByZero) {
    struct Case {
        int mw, mh;
        float sx, sy;
    };
    const Case cases[] = {{256, 192, 2.5f, 2.5f}, {256, 256, 2.5f, 1.875f}, {0, 192, 640.0f, 2.5f}, {640, 0, 1.0f, 480.0f}};
    for (const Case& c : cases) {
        const auto [sx, sy] = Feed::maskScale(640, 480, c.mw, c.mh);
        EXPECT_FLOAT_EQ(c.sx, sx) << c.mw << " x " << c.mh;
        EXPECT_FLOAT_EQ(c.sy, sy) << c.mw << " x " << c.mh;
    }
}

TEST_F(FeedFrames, FullCameraRunsNoSegmentationAndOnlyMirrors) {
    const BgraBitmap plain = composite(Mode::fullCamera, false);
    const BgraBitmap mirrored = composite(Mode::fullCamera, true);
    EXPECT_EQ(0, segmenter->calls);
    ASSERT_EQ(640, plain.width);
    ASSERT_EQ(480, plain.height);
    EXPECT_EQ(gradientFrame().pixels, plain.pixels);
    for (auto [x, y] : {std::pair{0, 0}, {10, 300}, {639, 479}, {320, 5}}) {
        EXPECT_EQ(source(639 - x, y), px(mirrored, x, y)) << x << ", " << y;
    }
}

TEST_F(FeedFrames, CutoutKeepsThePersonAndClearsTheBackground) {
    // Mask 256 x 192 scaled by 2.5: the person covers columns 160..319 and rows 120..359.
    const BgraBitmap out = composite(Mode::cutoutNoBackground, false);
    EXPECT_EQ(1, segmenter->calls);
    for (auto [x, y] : {std::pair{170, 130}, {310, 350}, {240, 240}}) EXPECT_EQ(source(x, y), px(out, x, y)) << x << ", " << y;
    for (auto [x, y] : {std::pair{0, 0}, {150, 240}, {330, 240}, {240, 110}, {240, 370}, {639, 479}}) {
        EXPECT_EQ((Px{0, 0, 0, 0}), px(out, x, y)) << x << ", " << y;
    }
    int transparent = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) transparent += (out.row(y) + 4 * (x))[3] == 0;
    // Everything but the person's 160 x 240 and a bilinear seam at most two pixels wide.
    EXPECT_GE(transparent, 640 * 480 - 164 * 244);
    EXPECT_LE(transparent, 640 * 480 - 156 * 236);
}

TEST_F(FeedFrames, MirroringMovesTheMaskWithTheFrame) {
    // Mirrored, the person (left of centre in the camera) shows right of centre: columns 320..479.
    const BgraBitmap out = composite(Mode::cutoutNoBackground, true);
    for (auto [x, y] : {std::pair{330, 130}, {470, 350}}) EXPECT_EQ(source(639 - x, y), px(out, x, y)) << x << ", " << y;
    for (auto [x, y] : {std::pair{200, 240}, {310, 240}, {490, 240}}) EXPECT_EQ(0, px(out, x, y).a) << x << ", " << y;
}

TEST_F(FeedFrames, StudioBlurKeepsThePersonSharpAndTheEdgesOpaque) {
    // A frame bright on the left third and dark elsewhere: the blur must smear the step.
    BgraBitmap frame = BgraBitmap(640, 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            std::uint8_t* p = (frame.row(y) + 4 * (x));
            const std::uint8_t v = x < 100 ? 240 : 20;
            p[0] = p[1] = p[2] = v, p[3] = 255;
        }
    const BgraBitmap out = composite(Mode::studioBlur, false, frame);
    // The corners and edges stay opaque and keep their colour: clamped, not faded to black.
    for (auto [x, y] : {std::pair{0, 0}, {639, 0}, {0, 479}, {639, 479}, {320, 0}, {639, 240}}) {
        const Px p = px(out, x, y);
        EXPECT_EQ(255, p.a) << x << ", " << y;
        EXPECT_NEAR(x < 100 ? 240 : 20, p.g, 3) << x << ", " << y;
    }
    // Near the step the background is a mix, strictly between the two levels.
    const Px step = px(out, 100, 40);
    EXPECT_GT(step.g, 60);
    EXPECT_LT(step.g, 200);
    EXPECT_EQ(255, step.a);
    // Inside the person the frame is sharp.
    EXPECT_EQ((Px{20, 20, 20, 255}), px(out, 240, 240));
}

TEST_F(FeedFrames, AnEmptyMaskCoversNothingAndAFailedSegmentationPassesTheFrameThrough) {
    segmenter->mask = PersonMask{0, 192, {}};
    const BgraBitmap cut = composite(Mode::cutoutNoBackground, false);
    for (auto [x, y] : {std::pair{0, 0}, {240, 240}, {639, 479}}) EXPECT_EQ(0, px(cut, x, y).a);

    segmenter->fail = true;
    const BgraBitmap through = composite(Mode::studioBlur, true);
    for (auto [x, y] : {std::pair{0, 0}, {240, 240}, {639, 479}}) EXPECT_EQ(source(639 - x, y), px(through, x, y));
}

TEST_F(FeedFrames, SettingsChangedDuringAFrameApplyFromTheNextOne) {
    ASSERT_TRUE(holdFirstCutout());
    feed->updateSettings(Mode::fullCamera, true);  // while the first frame is being composited
    resume.set_value();
    ASSERT_TRUE(waitFor(m, cv, [&] { return frames.size() == 1; }));
    camera->push(gradientFrame());
    ASSERT_TRUE(waitFor(m, cv, [&] { return frames.size() == 2; }));
    EXPECT_EQ(0, px(*frames[0], 0, 0).a);                  // still the cut-out, unmirrored
    EXPECT_EQ(source(639, 0), px(*frames[1], 0, 0));        // now the whole frame, mirrored
}

TEST_F(FeedFrames, FramesArrivingDuringACompositeAreDroppedForTheNewest) {
    ASSERT_TRUE(holdFirstCutout());
    for (int i = 1; i <= 3; ++i) {
        BgraBitmap f = gradientFrame();
        (f.row(240) + 4 * (240))[2] = std::uint8_t(i);  // marks the frame inside the person
        camera->push(std::move(f));
    }
    resume.set_value();
    ASSERT_TRUE(waitFor(m, cv, [&] { return frames.size() == 2; }));
    std::this_thread::sleep_for(100ms);
    std::lock_guard<std::mutex> g(m);
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(3, px(*frames[1], 240, 240).r);
    EXPECT_EQ(2, segmenter->calls);
}
