#include "DuneloftPro/course/FairwayCourseTerrain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

// The relief control writes the scale on the main thread while a video export queries.
TEST(FairwayCourseTerrainThreads, ScaleWrittenWhileAnotherThreadQueries) {
    FairwayCourseTerrain terrain(FairwayCourseTerrain::championshipCatalog()[0]);
    const float base = terrain.query(0, -100).height;
    std::atomic<bool> stop{false};
    std::atomic<bool> sawOnlyValidScales{true};
    std::thread reader([&] {
        while (!stop.load()) {
            const float h = terrain.query(0, -100).height;
            // Every height is the base height at one of the scales written.
            bool valid = false;
            for (int k = 0; k < 7; ++k) valid = valid || std::fabs(h - base * (1.0f + 0.25f * static_cast<float>(k))) < 1e-4f;
            if (!valid) sawOnlyValidScales = false;
        }
    });
    for (int i = 0; i < 20000; ++i) terrain.setElevationScale(1.0f + static_cast<float>(i % 7) * 0.25f);
    stop = true;
    reader.join();
    EXPECT_TRUE(sawOnlyValidScales.load());
}
