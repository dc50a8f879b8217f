/*
 * Checks the engine's static frame calculations with plain numbers, so no engine instance or GL
 * context is needed. Several tests run a table of cases through one function and compare with
 * figures worked out by hand; the matrix tests push points through transform to see where they
 * land. Together they pin the conventions a frame relies on: the camera looks down -Z, matrices
 * are stored by column, and depth runs from 0 to 1.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "DuneloftPro/renderer/FairwayRenderEngine.h"

using RendererMath::Float3;
using RendererMath::Float4x4;

namespace {

// Treats the point as having w = 1 and returns the result undivided; callers divide by element 3
// when they need the projected position.
std::array<float, 4> transform(const Float4x4& m, Float3 p) {
    std::array<float, 4> r{};
    const float v[4] = {p.x, p.y, p.z, 1.0f};
    for (int row = 0; row < 4; ++row) {
        for (int k = 0; k < 4; ++k) r[static_cast<size_t>(row)] += m.at(row, k) * v[k];
    }
    return r;
}

void expectNear(Float3 a, Float3 b, float tolerance = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

}  // namespace

TEST(CameraPose, EyeAndTargetOfEachPreset) {
    const Float3 tee{0, 2, 0}, pin{-6, 5, -332}, ball{3, 20, -100};
    struct Case {
        GolfCameraPreset preset;
        float aim, yaw, pitch;
        Float3 eye, target;
    };
    const float s45 = std::sin(0.45f), c45 = std::cos(0.45f), s35 = std::sin(0.35f), c35 = std::cos(0.35f);
    // Midpoint of tee and pin, which the aerial camera looks at: y is (2 + 5) / 2 = 3.5.
    const Float3 m{-3, 3.5f, -166};
    // The tee camera adds aim and yaw, 0.1 + 0.2 = 0.3 radians, and swings eye and target around
    // the tee, while pitch 0.5 lifts the eye by 3. The follow and green rows pass aim 1.0 and
    // expect no trace of it. In the follow view, pitch 1 lifts the eye by 8 and leaves the target
    // alone.
    const Case cases[] = {
        {GolfCameraPreset::teeBroadcast, 0, 0, 0, {-5.2f, 9.6f, 16}, {0, 8.5f, -130}},
        {GolfCameraPreset::teeBroadcast, 0.1f, 0.2f, 0.5f,
         {-16 * std::sin(0.3f) - 5.2f * std::cos(0.3f), 12.6f, 16 * std::cos(0.3f) - 5.2f * std::sin(0.3f)},
         {130 * std::sin(0.3f), 8.5f, -130 * std::cos(0.3f)}},
        {GolfCameraPreset::dynamicFollow, 1.0f, 0, 0, {3, 29.5f, -78}, {3, 21.5f, -118}},
        {GolfCameraPreset::dynamicFollow, 0, 0, 1.0f, {3, 37.5f, -78}, {3, 21.5f, -118}},
        {GolfCameraPreset::greenApproach, 1.0f, 0, 0, {-6 + 34 * s45, 21, -332 + 34 * c45}, {-6, 6, -332}},
        // The aerial camera ignores aim and pitch.
        {GolfCameraPreset::aerialFlyover, 1.0f, 0, 1.0f, {m.x + 125 * s35, m.y + 138, m.z + 145 * c35}, m},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(title(c.preset)));
        const auto pose = FairwayRenderEngine::cameraPose(c.preset, tee, pin, ball, c.aim, c.yaw, c.pitch);
        expectNear(pose.eye, c.eye);
        expectNear(pose.target, c.target);
    }
}

TEST(CameraPose, FollowCameraWithoutAShotSitsBehindTheTeeBall) {
    const Float3 tee{0, 1.7f, 0};
    const Float3 ball = FairwayRenderEngine::ballPosition({}, 0.0f, tee);
    expectNear(ball, {0, 2.05f, 0});
    const auto pose = FairwayRenderEngine::cameraPose(GolfCameraPreset::dynamicFollow, tee, {0, 0, -300}, ball, 0, 0, 0);
    expectNear(pose.eye - ball, {0, 9.5f, 22});
}

TEST(BallPosition, WalksTheShotPointsWithProgress) {
    const std::vector<std::array<float, 3>> points = {{0, 0, 0}, {1, 5, -10}, {2, 8, -20}, {3, 0, -30}, {4, 0, -31}};
    struct Case {
        float progress;
        float x;
    };
    // Progress picks a point without interpolating: with 5 points, 0.24 * 4 = 0.96 drops to index
    // 0 and 0.99 * 4 = 3.96 to index 3. Values outside 0..1 stay on the first or last point. The
    // expected x doubles as the index below because each point's x equals its place in the list.
    for (const Case c : {Case{0, 0}, Case{0.24f, 0}, Case{0.25f, 1}, Case{0.99f, 3}, Case{1, 4}, Case{7, 4}, Case{-1, 0}}) {
        const Float3 ball = FairwayRenderEngine::ballPosition(points, c.progress, {9, 9, 9});
        EXPECT_FLOAT_EQ(ball.x, c.x) << "progress " << c.progress;
        EXPECT_FLOAT_EQ(ball.y, points[static_cast<size_t>(c.x)][1] + 0.35f);
    }
}

TEST(ViewAndProjection, LookAtPutsTheEyeAtTheOriginFacingMinusZ) {
    const Float3 eye{-5.2f, 9.6f, 16}, target{0, 8.5f, -130};
    const Float4x4 view = FairwayRenderEngine::lookAt(eye, target, {0, 1, 0});
    const auto e = transform(view, eye);
    EXPECT_NEAR(e[0], 0, 1e-4f);
    EXPECT_NEAR(e[1], 0, 1e-4f);
    EXPECT_NEAR(e[2], 0, 1e-4f);
    const auto t = transform(view, target);
    const float distance = RendererMath::length(target - eye);
    EXPECT_NEAR(t[0], 0, 1e-3f);
    EXPECT_NEAR(t[1], 0, 1e-3f);
    EXPECT_NEAR(t[2], -distance, 1e-3f);
    // Rows (x, -x.eye) ...: the translation sits in the last column (column-major storage).
    EXPECT_FLOAT_EQ(view.m[15], 1.0f);
    EXPECT_FLOAT_EQ(view.m[3], 0.0f);
}

TEST(ViewAndProjection, DepthRunsFromZeroAtNearToOneAtFar) {
    const Float4x4 p = FairwayRenderEngine::projection(2.0f);
    // 2.3558524 is 1 / tan(23 degrees), from a 46 degree vertical field of view. Only the x scale
    // is divided by the aspect, so a wider window shows more at the sides.
    EXPECT_FLOAT_EQ(p.at(0, 0), 2.3558524f / 2.0f);
    EXPECT_FLOAT_EQ(p.at(1, 1), 2.3558524f);
    // The depth range holds only after the divide by w, which equals the distance ahead, -z.
    const auto nearPoint = transform(p, {0, 0, -0.25f});
    EXPECT_NEAR(nearPoint[2] / nearPoint[3], 0.0f, 1e-5f);
    const auto farPoint = transform(p, {0, 0, -1400.0f});
    EXPECT_NEAR(farPoint[2] / farPoint[3], 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(farPoint[3], 1400.0f);
    // 23 degrees above the axis is the top of the screen.
    const float z = -10.0f, y = 10.0f * std::tan(23.0f * 3.14159265f / 180.0f);
    // At distance 10 the point is about 4.24 high; 4.24 * 2.3558 / 10 is 1, the upper edge.
    const auto top = transform(p, {0, y, z});
    EXPECT_NEAR(top[1] / top[3], 1.0f, 1e-4f);
}

TEST(FrameTiming, RevealAdvancesByClampedFrameTime) {
    struct Case {
        float progress;
        bool points;
        double dt;
        float expected;
    };
    // The reveal runs at 0.34 per second, about 2.9 seconds in full. 0.995 + 0.34 * 0.05 = 1.012
    // is capped at 1, and a negative frame time is raised to the minimum, so progress does not run
    // backwards.
    const Case cases[] = {
        {0.0f, true, 2.0, 0.34f * 0.05f},      // a stall counts as 50 ms
        {0.0f, true, 0.0002, 0.34f * 0.001f},  // a burst counts as 1 ms
        {0.0f, true, -1.0, 0.34f * 0.001f},
        {0.5f, true, 0.02, 0.5f + 0.34f * 0.02f},
        {0.995f, true, 0.05, 1.0f},
        {0.5f, false, 0.05, 0.5f},  // no shot points: no reveal
        {1.0f, true, 0.05, 1.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(FairwayRenderEngine::advanceProgress(c.progress, c.points, c.dt), c.expected)
            << c.progress << " after " << c.dt << " s";
    }
    EXPECT_EQ(FairwayRenderEngine::clampFrameDelta(10.0), 0.05);
    EXPECT_EQ(FairwayRenderEngine::clampFrameDelta(0.0), 0.001);
}

TEST(FrameTiming, AspectsOnScreenAndOffscreen) {
    struct Case {
        int w, h;
        float onScreen, offscreen;
    };
    const Case cases[] = {
        {1200, 750, 1.6f, 1.6f}, {800, 0, 800.0f, 800.0f}, {1, 1, 1.0f, 1.0f},
        {600, 1200, 0.5f, 0.5f}, {1920, 1, 1920.0f, 1920.0f}, {1920, 1080, 1920.0f / 1080.0f, 1920.0f / 1080.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(FairwayRenderEngine::drawableAspect(c.w, c.h), c.onScreen) << c.w << " x " << c.h;
        // A height of 0 is tried on screen only, where it counts as 1 and 800 x 0 gives 800.
        if (c.h > 0) {
            EXPECT_FLOAT_EQ(FairwayRenderEngine::offscreenAspect(c.w, c.h), c.offscreen) << c.w << " x " << c.h;
        }
    }
}

TEST(FrameTiming, TracerGrowsInWholeBandsAndAlwaysShowsTheFirst) {
    struct Case {
        float progress;
        size_t vertices, drawn;
    };
    // Counts are cut down to multiples of 6: 0.3 * 24 = 7.2 becomes 6. At progress 0 a ribbon of
    // 1200 vertices still shows 60, while 24 and 12 show 6. Progress above 1 draws no more than
    // exist.
    const Case cases[] = {
        {0.0f, 24, 6}, {0.5f, 24, 12}, {1.0f, 24, 24}, {0.3f, 24, 6}, {0.75f, 24, 18},
        {2.0f, 24, 24}, {0.0f, 1200, 60}, {0.5f, 1200, 600}, {0.0f, 12, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FairwayRenderEngine::tracerDrawVertexCount(c.progress, c.vertices), c.drawn)
            << c.vertices << " vertices at " << c.progress;
    }
}
