#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "DuneloftPro/renderer/FairwayRenderEngine.h"
#include "GlTestSupport.h"
#include "platform/gpu/HeadlessGpuContext.h"

// An export thread renders frames with its own context while the main thread changes holes,
// relief, shots and camera settings, as the window does during a video export.
TEST(RendererThreads, ExportFramesWhileTheMainThreadChangesTheCourse) {
    setenv("LP_NUM_THREADS", "2", 0);  // before the driver starts its threads
    auto engine = FairwayRenderEngine::create(RendererTest::defaultHole());
    ASSERT_TRUE(engine);
    std::atomic<bool> done{false};
    std::atomic<int> frames{0}, failures{0};
    std::thread exporter([&] {
        auto context = HeadlessGpuContext::create();
        for (int f = 0; f < 12; ++f) {
            const auto frame = engine->renderOffscreenBGRA(24, 16, static_cast<float>(f) / 11.0f);
            if (frame && frame->size() == 24u * 16u * 4u) ++frames;
            else ++failures;
        }
        done = true;
    });
    const auto& catalog = FairwayCourseTerrain::championshipCatalog();
    for (int step = 0; !done; ++step) {
        std::vector<FairwayRenderEngine::Point3> points;
        for (int i = 0; i <= 10 + step % 7; ++i) points.push_back({0.0f, static_cast<float>(i), -10.0f * i});
        engine->setShotTrajectory(points, step % 2 == 0);
        engine->cameraPreset = allGolfCameraPresets[static_cast<size_t>(step) % 4];
        engine->orbitYawOffset = 0.01f * static_cast<float>(step);
        engine->showGreenSlopeHeatmap = step % 3 == 0;
        if (step % 4 == 3) {
            engine->setTerrain(std::make_shared<FairwayCourseTerrain>(catalog[static_cast<size_t>(step) % catalog.size()]));
        } else {
            engine->currentTerrain()->setElevationScale(1.0f + 0.1f * static_cast<float>(step % 5));
            engine->rebuildCourseGeometry();
        }
        // A frame of the engine's own context on this thread meanwhile.
        EXPECT_TRUE(engine->renderOffscreenBGRA(8, 8));
    }
    exporter.join();
    EXPECT_EQ(frames.load(), 12);
    EXPECT_EQ(failures.load(), 0);
}
