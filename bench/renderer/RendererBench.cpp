// Renderer hot paths on Mesa's llvmpipe with 8 threads: the course-mesh rebuild that the relief
// slider runs on every change, a frame of the stage at the 1200 x 750 window, and a 1920 x 1080
// offscreen frame as the video export renders 90 of.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <epoxy/gl.h>

#include "DuneloftPro/renderer/FairwayRenderEngine.h"
#include "DuneloftPro/renderer/InteractiveFairwayView.h"
#include "platform/gpu/HeadlessGpuContext.h"

namespace {

// Builds the engine that each benchmark here starts from, aborting if creation fails. The
// 301-point shot climbs from height 0.5 to 28 at t = 0.5 (0.5 + 110 * 0.25) and returns to 0.5 at
// z = -245.
std::shared_ptr<FairwayRenderEngine> makeEngine() {
    auto terrain = std::make_shared<FairwayCourseTerrain>(FairwayCourseTerrain::championshipCatalog().front());
    auto engine = FairwayRenderEngine::create(terrain);
    if (!engine) std::abort();
    std::vector<std::array<float, 3>> shot;
    for (int i = 0; i <= 300; ++i) {
        const float t = static_cast<float>(i) / 300.0f;
        shot.push_back({6.0f * t, 0.5f + 110.0f * t * (1.0f - t), -245.0f * t});
    }
    engine->setShotTrajectory(shot, false);
    return engine;
}

void BM_CourseMeshRebuild(benchmark::State& state) {
    auto engine = makeEngine();
    float scale = 1.0f;
    for (auto _ : state) {
        // Changes the scale on every pass, so no rebuild repeats the previous value: it climbs by
        // 0.05 until it exceeds 2.0, then restarts at 0.5.
        scale = scale > 2.0f ? 0.5f : scale + 0.05f;
        engine->currentTerrain()->setElevationScale(scale);
        engine->rebuildCourseGeometry();
    }
}
BENCHMARK(BM_CourseMeshRebuild)->Unit(benchmark::kMillisecond);

void BM_StageFrame1200x750(benchmark::State& state) {
    auto engine = makeEngine();
    auto context = HeadlessGpuContext::create();
    GLuint color = 0, target = 0;
    glGenRenderbuffers(1, &color);
    glBindRenderbuffer(GL_RENDERBUFFER, color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 1200, 750);
    glGenFramebuffers(1, &target);
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    {
        // The inner scope destroys the view while the context and the framebuffer it drew into
        // still exist.
        auto view = std::make_unique<InteractiveFairwayView>(engine);
        view->drawFrame(1200, 750, target);  // first frame compiles and uploads
        glFinish();
        for (auto _ : state) {
            view->drawFrame(1200, 750, target);
            // Waits for the drawing to complete; without it the loop could time little more than
            // command submission.
            glFinish();
        }
    }
    glDeleteFramebuffers(1, &target);
    glDeleteRenderbuffers(1, &color);
}
// Wall time counts because llvmpipe rasterises on worker threads, which the main thread's CPU time
// would miss.
BENCHMARK(BM_StageFrame1200x750)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OffscreenFrame1920x1080(benchmark::State& state) {
    auto engine = makeEngine();
    auto context = HeadlessGpuContext::create();
    // An untimed frame keeps first-use costs out of the loop and aborts early if rendering yields
    // nothing.
    if (!engine->renderOffscreenBGRA(1920, 1080, 0.5f)) std::abort();
    float progress = 0.0f;
    for (auto _ : state) {
        progress = progress >= 1.0f ? 0.0f : progress + 0.01f;
        auto frame = engine->renderOffscreenBGRA(1920, 1080, progress);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_OffscreenFrame1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The thread count is set before any benchmark creates a context; the final 0 keeps a value
// already in the environment. Initialize strips the flags it knows, so leftovers end the run with
// 1.
int main(int argc, char** argv) {
    // The figures are quoted for llvmpipe with 8 rendering threads.
    setenv("LP_NUM_THREADS", "8", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
