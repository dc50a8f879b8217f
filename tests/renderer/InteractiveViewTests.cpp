#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <utility>

#include "DuneloftPro/renderer/FairwayRenderEngine.h"
#include "DuneloftPro/renderer/InteractiveFairwayView.h"
#include "GlTestSupport.h"
#include "platform/gpu/HeadlessGpuContext.h"
#include "platform/window/MainQueue.h"

using namespace RendererTest;

namespace {

using Point = InteractiveFairwayView::Point;

struct FakeClock {
    double now = 100.0;
};

// A window-like target: a single-sample framebuffer the view resolves into.
class TargetFramebuffer {
public:
    TargetFramebuffer(int w, int h) : w_(w), h_(h) {
        glGenRenderbuffers(1, &color_);
        glBindRenderbuffer(GL_RENDERBUFFER, color_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glGenFramebuffers(1, &fbo_);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    ~TargetFramebuffer() {
        glDeleteFramebuffers(1, &fbo_);
        glDeleteRenderbuffers(1, &color_);
    }
    GLuint id() const { return fbo_; }
    // Every pixel, rows top to bottom.
    std::vector<Rgb> pixels() const {
        std::vector<uint8_t> p(static_cast<size_t>(w_) * static_cast<size_t>(h_) * 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
        glReadPixels(0, 0, w_, h_, GL_BGRA, GL_UNSIGNED_BYTE, p.data());
        std::vector<Rgb> out(static_cast<size_t>(w_) * static_cast<size_t>(h_));
        for (int y = 0; y < h_; ++y) {
            for (int x = 0; x < w_; ++x) {
                const size_t i = (static_cast<size_t>(h_ - 1 - y) * static_cast<size_t>(w_) + static_cast<size_t>(x)) * 4;
                out[static_cast<size_t>(y) * static_cast<size_t>(w_) + static_cast<size_t>(x)] = {p[i + 2], p[i + 1], p[i]};
            }
        }
        return out;
    }
    Rgb topLeft() const {
        uint8_t p[4] = {};
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
        glReadPixels(0, h_ - 1, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, p);
        return {p[2], p[1], p[0]};
    }

private:
    int w_, h_;
    GLuint fbo_ = 0, color_ = 0;
};

class InteractiveView : public ::testing::Test {
protected:
    void SetUp() override {
        MainQueue::shared().drain();
        engine = FairwayRenderEngine::create(defaultHole(), [this] { return clock.now; });
        ASSERT_TRUE(engine);
        view = std::make_unique<InteractiveFairwayView>(engine);
    }
    // Declared first so it outlives the view, whose GL objects live in it.
    std::unique_ptr<HeadlessGpuContext> context;
    FakeClock clock;
    std::shared_ptr<FairwayRenderEngine> engine;
    std::unique_ptr<InteractiveFairwayView> view;
};

}  // namespace

TEST_F(InteractiveView, DragsOrbitTheCamera) {
    // A drag without a mouse down only starts tracking.
    view->mouseDragged({10, 10});
    EXPECT_EQ(engine->orbitYawOffset.load(), 0.0f);
    EXPECT_EQ(engine->orbitPitchOffset.load(), 0.0f);
    ASSERT_TRUE(view->lastPt);
    view->mouseUp();
    EXPECT_FALSE(view->lastPt);

    struct Case {
        Point from, to;
        float yaw, pitch;  // offsets after the drag, from zero
    };
    const Case cases[] = {
        {{0, 0}, {100, 0}, -0.6f, 0.0f},     // right swings to negative yaw
        {{0, 0}, {-50, 0}, 0.3f, 0.0f},
        {{0, 0}, {0, 100}, 0.0f, 0.5f},      // upward raises the camera
        {{0, 0}, {0, 1000}, 0.0f, 1.2f},     // pitch stops at 1.2
        {{0, 0}, {0, -5000}, 0.0f, -0.5f},   // and at -0.5
    };
    for (const Case& c : cases) {
        engine->orbitYawOffset = 0.0f;
        engine->orbitPitchOffset = 0.0f;
        view->mouseDown(c.from);
        view->mouseDragged(c.to);
        view->mouseUp();
        EXPECT_NEAR(engine->orbitYawOffset.load(), c.yaw, 1e-5f) << c.to.x << ", " << c.to.y;
        EXPECT_NEAR(engine->orbitPitchOffset.load(), c.pitch, 1e-5f) << c.to.x << ", " << c.to.y;
    }
    // A drag in small steps adds up; the yaw has no bound.
    engine->orbitYawOffset = 0.0f;
    view->mouseDown({0, 0});
    for (int x = 10; x <= 2000; x += 10) view->mouseDragged({static_cast<double>(x), 0});
    EXPECT_NEAR(engine->orbitYawOffset.load(), -12.0f, 1e-3f);
}

TEST_F(InteractiveView, DragsAfterTheEngineIsGoneOnlyTrack) {
    view->mouseDown({0, 0});
    engine.reset();
    view->mouseDragged({40, 40});
    ASSERT_TRUE(view->lastPt);
    EXPECT_EQ(view->lastPt->x, 40);
    view->drawFrame(8, 8);  // nothing to draw with, nothing happens
}

TEST_F(InteractiveView, FramesAdvanceTheRevealAndReportTheFrameRate) {
    context = HeadlessGpuContext::create();
    TargetFramebuffer target(32, 20);
    std::vector<double> reports;
    engine->onFPSUpdate = [&](double fps) { reports.push_back(fps); };
    std::vector<std::array<float, 3>> points = {{0, 0, 0}, {0, 10, -50}, {0, 0, -100}};
    engine->setShotTrajectory(points, true);

    clock.now += 2.0;  // a stall advances the reveal by one clamped frame only
    view->drawFrame(32, 20, target.id());
    {
        std::lock_guard guard(engine->lock);
        EXPECT_FLOAT_EQ(engine->ballAnimProgress, 0.34f * 0.05f);
    }
    // A frame after a second or more without one starts a measurement: the stall is not reported
    // as a frame rate (it would read as 0 FPS).
    EXPECT_EQ(MainQueue::shared().drain(), 0);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(engine->secondsSinceLastFrame(), 0.0);
    EXPECT_FALSE(engine->stageIdle());
    // The frame reached the target: the sky's top row.
    const Rgb sky = target.topLeft();
    EXPECT_LE(maxDifference(sky, cloudlessSky(CourseTheme::coastalCliff, 0.5f / 32, 1.0f - 0.5f / 20)), 4);

    // Four frames 0.125 s apart make 0.5 s: one report of 8 frames a second.
    for (int i = 0; i < 4; ++i) {
        clock.now += 0.125;
        view->drawFrame(32, 20, target.id());
    }
    EXPECT_EQ(MainQueue::shared().drain(), 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NEAR(reports[0], 8.0, 1e-9);
    {
        std::lock_guard guard(engine->lock);
        EXPECT_NEAR(engine->ballAnimProgress, 0.34f * 0.05f * 5, 1e-5f);
    }

    // A drawable without pixels skips the frame: not counted, nothing posted.
    clock.now += 0.5;
    view->drawFrame(32, 0, target.id());
    EXPECT_EQ(MainQueue::shared().drain(), 0);
    EXPECT_FALSE(engine->stageIdle());
    // A second without a drawn frame: the stage is idle.
    clock.now += 0.5;
    EXPECT_TRUE(engine->stageIdle());
    // Frames then resume from a new measurement; a slow but working renderer never reports 0.
    for (int i = 0; i < 3; ++i) {
        clock.now += 0.3;
        view->drawFrame(32, 20, target.id());
    }
    EXPECT_EQ(MainQueue::shared().drain(), 1);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NEAR(reports[1], 2.0 / 0.6, 1e-9);
}

TEST_F(InteractiveView, FirstReportWaitsHalfASecondOfFrames) {
    context = HeadlessGpuContext::create();
    TargetFramebuffer target(8, 8);
    std::vector<double> reports;
    engine->onFPSUpdate = [&](double fps) { reports.push_back(fps); };
    EXPECT_TRUE(engine->stageIdle()) << "no frame drawn yet";
    // The time from creation to the first frame (start-up) is not counted; the measurement starts
    // with the first frame and reports once half a second of frames follows it.
    for (double step : {0.4, 0.125, 0.25, 0.0625}) {
        clock.now += step;
        view->drawFrame(8, 8, target.id());
        MainQueue::shared().drain();
    }
    EXPECT_TRUE(reports.empty());
    clock.now += 0.0625;  // 0.5 s after the first frame
    view->drawFrame(8, 8, target.id());
    MainQueue::shared().drain();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NEAR(reports[0], 4 / 0.5, 1e-9);
}

TEST_F(InteractiveView, TheBallIsRoundInWideAndTallViews) {
    context = HeadlessGpuContext::create();
    // Behind the ball, which sits in the lower middle of the view over the grass.
    engine->cameraPreset = GolfCameraPreset::dynamicFollow;
    for (auto [w, h] : {std::pair{480, 240}, std::pair{360, 360}, std::pair{240, 480}, std::pair{200, 600}}) {
        TargetFramebuffer target(w, h);
        view->drawFrame(w, h, target.id());
        const std::vector<Rgb> px = target.pixels();
        int x0 = w, x1 = -1, y0 = h, y1 = -1;
        for (int y = h / 2; y < h; ++y) {
            for (int x = w / 4; x < 3 * w / 4; ++x) {
                const Rgb p = px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
                // The ball is the one grey-white thing there, lit or in its own shade; grass is green.
                const bool ball = std::min({p.r, p.g, p.b}) > 100 && std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) < 50;
                if (!ball) continue;
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        }
        ASSERT_GE(x1, x0) << "no ball in " << w << " x " << h;
        const float across = static_cast<float>(x1 - x0 + 1), high = static_cast<float>(y1 - y0 + 1);
        EXPECT_GT(high, 8) << w << " x " << h;
        EXPECT_NEAR(across / high, 1.0f, 0.2f) << "ball " << across << " x " << high << " px in " << w << " x " << h;
    }
}
