/*
 * Exercises a live engine on a default hole: what creation builds, how a shot, a new terrain or a
 * new elevation scale changes the meshes, and how the engine is released on another thread. The
 * tests call the setters with the engine's lock free, then read the resulting meshes and counts
 * under a guard on that lock. Where another setter follows, the guard sits in its own block so
 * that it ends first. The camera preset and orbit offset are read through load().
 */
#include <gtest/gtest.h>

#include <thread>

#include <epoxy/gl.h>

#include "DuneloftPro/renderer/FairwayRenderEngine.h"
#include "GlTestSupport.h"
#include "platform/gpu/HeadlessGpuContext.h"

using RendererTest::defaultHole;

namespace {

// Samples a parabola that peaks at 40 metres and ends 200 metres down -Z: with n = 101, point 50
// has t = 0.5 and is {0, 40, -100}. n must not be 1, as t would be 0 / 0.
std::vector<std::array<float, 3>> straightShot(size_t n) {
    std::vector<std::array<float, 3>> points;
    for (size_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n - 1);
        points.push_back({0.0f, 40.0f * t * (1.0f - t) * 4.0f, -200.0f * t});
    }
    return points;
}

}  // namespace

TEST(FairwayRenderEngine, CreationBuildsBallAndCourseMeshes) {
    std::string failure;
    auto engine = FairwayRenderEngine::create(defaultHole(), {}, &failure);
    ASSERT_TRUE(engine) << failure;
    std::lock_guard guard(engine->lock);
    ASSERT_TRUE(engine->terrainMesh);
    // The grid has 125 by 201 vertices, 25125 in all, and its 124 by 200 cells take two triangles
    // each: 124 * 200 * 6 = 148800 indices.
    EXPECT_EQ(engine->terrainIndexCount, 148800u);
    EXPECT_EQ(engine->terrainMesh->vertices.size(), 25125u);
    ASSERT_TRUE(engine->propsMesh);
    EXPECT_EQ(engine->propsIndexCount, engine->propsMesh->indices.size());
    EXPECT_EQ(engine->ballIndexCount, 1296u);
    EXPECT_FALSE(engine->tracerMesh);
    EXPECT_EQ(engine->tracerVertexCount, 0u);
    EXPECT_EQ(engine->ballAnimProgress, 1.0f);
    EXPECT_EQ(engine->cameraPreset.load(), GolfCameraPreset::teeBroadcast);
}

TEST(FairwayRenderEngine, RefusesToStartWithoutATerrain) {
    std::string failure;
    EXPECT_FALSE(FairwayRenderEngine::create(nullptr, {}, &failure));
    EXPECT_FALSE(failure.empty());
}

TEST(FairwayRenderEngine, ShotTrajectoryBuildsTheTracerAndRestartsTheReveal) {
    auto engine = FairwayRenderEngine::create(defaultHole());
    ASSERT_TRUE(engine);
    engine->setShotTrajectory(straightShot(101), true);
    {
        std::lock_guard guard(engine->lock);
        // Each of the 100 segments between 101 points contributes 12 vertices.
        EXPECT_EQ(engine->tracerVertexCount, 1200u);
        EXPECT_EQ(engine->activeShotPoints.size(), 101u);
        EXPECT_EQ(engine->ballAnimProgress, 0.0f);
    }
    // The drawn part grows with the reveal.
    size_t previous = 0;
    // previous starts at 0, so the first pass also demands that something is drawn at progress 0.
    for (float p : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
        const size_t drawn = FairwayRenderEngine::tracerDrawVertexCount(p, 1200);
        EXPECT_GT(drawn, previous);
        previous = drawn;
    }
    engine->setShotTrajectory(straightShot(2), false);
    {
        std::lock_guard guard(engine->lock);
        EXPECT_EQ(engine->tracerVertexCount, 12u);
        EXPECT_EQ(engine->ballAnimProgress, 1.0f);
    }
    // One point spans no segment, so the rebuild must drop the earlier mesh and zero the count,
    // not keep a stale ribbon.
    engine->rebuildTracerRibbon({{0, 0, 0}});
    std::lock_guard guard(engine->lock);
    EXPECT_FALSE(engine->tracerMesh);
    EXPECT_EQ(engine->tracerVertexCount, 0u);
}

TEST(FairwayRenderEngine, NewTerrainClearsTheShotAndRebuildsTheCourse) {
    auto engine = FairwayRenderEngine::create(defaultHole());
    ASSERT_TRUE(engine);
    engine->setShotTrajectory(straightShot(20), true);
    std::shared_ptr<const CourseMesh> before;
    {
        std::lock_guard guard(engine->lock);
        // Holding this reference keeps the old mesh alive, so a new one cannot reuse its address
        // and the later pointer comparison means something.
        before = engine->terrainMesh;
    }
    auto desert = std::make_shared<FairwayCourseTerrain>(FairwayCourseTerrain::championshipCatalog().at(2));
    engine->orbitYawOffset = 0.4f;
    engine->setTerrain(desert);
    EXPECT_EQ(engine->currentTerrain(), desert);
    std::lock_guard guard(engine->lock);
    EXPECT_TRUE(engine->activeShotPoints.empty());
    EXPECT_FALSE(engine->tracerMesh);
    EXPECT_EQ(engine->tracerVertexCount, 0u);
    ASSERT_TRUE(engine->terrainMesh);
    EXPECT_NE(engine->terrainMesh, before);
    EXPECT_EQ(engine->terrainMesh->vertices.back().position[2], -(468.0f + 85.0f));
    // The orbit belongs to the view and survives a hole change.
    EXPECT_EQ(engine->orbitYawOffset.load(), 0.4f);
}

TEST(FairwayRenderEngine, ReliefRebuildFollowsTheElevationScale) {
    auto engine = FairwayRenderEngine::create(defaultHole());
    ASSERT_TRUE(engine);
    // Rows hold 125 vertices, so this is column 20 of row 100, the middle of rows 0 to 200.
    const size_t probe = 100 * 125 + 20;  // rough, left of the fairway, half way
    float before;
    {
        std::lock_guard guard(engine->lock);
        before = engine->terrainMesh->vertices[probe].position[1];
    }
    engine->currentTerrain()->setElevationScale(2.0f);
    engine->rebuildCourseGeometry();
    std::lock_guard guard(engine->lock);
    const CourseVertex& v = engine->terrainMesh->vertices[probe];
    EXPECT_FLOAT_EQ(v.position[1], engine->terrain->query(v.position[0], v.position[2]).height);
    EXPECT_NE(v.position[1], before);
}

TEST(FairwayRenderEngine, ReleasedOnAWorkerLeavesTheWorkersContextCurrent) {
    auto engine = FairwayRenderEngine::create(defaultHole());
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->renderOffscreenBGRA(4, 4));  // the engine's own context now holds GL objects
    // The lambda borrows engine by reference, which holds because the main thread does not touch
    // it until join returns.
    std::thread worker([&engine] {
        auto context = HeadlessGpuContext::create();
        ASSERT_TRUE(engine->renderOffscreenBGRA(4, 4));
        // Whichever context the engine makes current to free its GL objects, the worker's own must
        // be current again afterwards.
        engine.reset();  // the last reference goes here, as when an export outlives the window
        EXPECT_EQ(HeadlessGpuContext::current(), context.get());
        GLint framebuffer = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    });
    worker.join();
}
