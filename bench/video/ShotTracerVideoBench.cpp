// The whole shot-tracer export as the application runs it (1920 x 1080, 3 s, 90 frames and the
// soundtrack), with llvmpipe on 8 threads unless LP_NUM_THREADS says otherwise; and its two halves:
// one offscreen 1080p frame, and encoding 90 ready frames with the soundtrack.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "DuneloftPro/course/FairwayCourseTerrain.h"
#include "DuneloftPro/renderer/FairwayRenderEngine.h"
#include "DuneloftPro/renderer/FairwayShotTracerVideo.h"

namespace {

namespace fs = std::filesystem;

std::shared_ptr<FairwayRenderEngine> makeEngine() {
    static std::shared_ptr<FairwayRenderEngine> engine = [] {
        auto terrain = std::make_shared<FairwayCourseTerrain>(FairwayCourseTerrain::championshipCatalog().front());
        auto e = FairwayRenderEngine::create(terrain);
        if (e) {
            std::vector<FairwayRenderEngine::Point3> points;
            for (int i = 0; i <= 60; ++i) {
                const float s = float(i) / 60.0f;
                points.push_back({4.0f * s, 2.0f + 152.0f * s * (1.0f - s), -230.0f * s});
            }
            e->setShotTrajectory(points, false);
        }
        return e;
    }();
    return engine;
}

fs::path outputFile() {
    return fs::temp_directory_path() / ("shot-tracer-bench-" + std::to_string(::getpid()) + ".mp4");
}

void BM_ExportShotTracer1080p3s(benchmark::State& state) {
    auto engine = makeEngine();
    if (!engine) {
        state.SkipWithError("no headless GL context");
        return;
    }
    const fs::path file = outputFile();
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine->exportShotTracerMP4(1920, 1080, 3.0, file));
    }
    fs::remove(file);
}

void BM_OffscreenFrame1080p(benchmark::State& state) {
    auto engine = makeEngine();
    if (!engine) {
        state.SkipWithError("no headless GL context");
        return;
    }
    for (auto _ : state) {
        auto frame = engine->renderOffscreenBGRA(1920, 1080, 0.5f);
        benchmark::DoNotOptimize(frame);
    }
}

void BM_EncodeReadyFrames1080p3s(benchmark::State& state) {
    const std::vector<uint8_t> frame = [] {
        std::vector<uint8_t> px(size_t(1920) * 1080 * 4);
        for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i * 7) / 4096);
        return px;
    }();
    auto makeRenderer = [&] {
        return FairwayShotTracerVideo::FrameRenderer([&](int, int, float) { return frame; });
    };
    const fs::path file = outputFile();
    for (auto _ : state) {
        benchmark::DoNotOptimize(FairwayShotTracerVideo::exportFrames(makeRenderer, 1920, 1080, 3.0, file));
    }
    fs::remove(file);
}

}  // namespace

BENCHMARK(BM_ExportShotTracer1080p3s)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OffscreenFrame1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeReadyFrames1080p3s)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
    ::setenv("LP_NUM_THREADS", "8", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
