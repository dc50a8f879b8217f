// The whole shot-tracer export as the application runs it (1920 x 1080, 3 s, 90 frames and the
// soundtrack), with its default render threads and with 1 to 4 of them; and its parts: one
// offscreen 1080p frame drawn whole, one video frame drawn over the kept background, and encoding
// 90 ready frames with the soundtrack. llvmpipe draws with 8
// threads a context unless LP_NUM_THREADS says otherwise; run it on the cores the target names,
// e.g. `taskset -c 0-7`.
//
// peak_MB is the process's peak resident memory during the first export (the peak is reset to what
// is resident before it: later ones start from what the allocator kept of the first); base_MB is
// what was resident before it (engine, meshes, the engine's own context).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "DuneloftPro/course/FairwayCourseTerrain.h"
#include "DuneloftPro/renderer/CourseFramePlan.h"
#include "DuneloftPro/renderer/FairwayRenderEngine.h"
#include "DuneloftPro/renderer/FairwayShotTracerVideo.h"
#include "platform/core/SystemResources.h"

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
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    return fs::temp_directory_path() / ("shot-tracer-bench-" + std::to_string(stamp) + ".mp4");
}

// A line of /proc/self/status in MB ("VmHWM", "VmRSS").
double statusMB(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    }
    return 0.0;
}

// Starts a new peak from what is resident now (Linux: writing 5 to clear_refs).
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Export with `state.range(0)` render threads (0: the export's own choice).
void BM_ExportShotTracer1080p3s(benchmark::State& state) {
    auto engine = makeEngine();
    if (!engine) {
        state.SkipWithError("no headless GL context");
        return;
    }
    FairwayShotTracerVideo::ExportOptions options;
    options.renderThreads = static_cast<int>(state.range(0));
    const fs::path file = outputFile();
    double peak = 0.0, base = 0.0;
    for (auto _ : state) {
        if (base == 0.0) base = statusMB("VmRSS");
        resetPeak();
        benchmark::DoNotOptimize(FairwayShotTracerVideo::exportMP4(*engine, 1920, 1080, 3.0, file, {}, options));
        if (peak == 0.0) peak = statusMB("VmHWM");
    }
    state.counters["peak_MB"] = peak;
    state.counters["base_MB"] = base;
    state.counters["threads"] = options.renderThreads > 0
                                    ? options.renderThreads
                                    : FairwayShotTracerVideo::defaultRenderThreads(
                                          engine->softwareGpu(), SystemResources::usableCores());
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

// A video frame after the first: sky, terrain and props kept, ball and tracer drawn again.
void BM_VideoFrameKeepingBackground1080p(benchmark::State& state) {
    auto engine = makeEngine();
    if (!engine) {
        state.SkipWithError("no headless GL context");
        return;
    }
    const float aspect = FairwayRenderEngine::offscreenAspect(1920, 1080);
    int64_t f = 0;
    for (auto _ : state) {
        const auto plan = engine->planCourseFrame(aspect, 12.0f, float(f++ % 90) / 89.0f);
        auto frame = engine->renderOffscreenBGRA(*plan, 1920, 1080);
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
    double peak = 0.0;
    for (auto _ : state) {
        resetPeak();
        benchmark::DoNotOptimize(FairwayShotTracerVideo::exportFrames(makeRenderer, 1920, 1080, 3.0, file));
        if (peak == 0.0) peak = statusMB("VmHWM");
    }
    state.counters["peak_MB"] = peak;
    fs::remove(file);
}

}  // namespace

BENCHMARK(BM_ExportShotTracer1080p3s)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Unit(benchmark::kSecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_OffscreenFrame1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VideoFrameKeepingBackground1080p)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();
BENCHMARK(BM_EncodeReadyFrames1080p3s)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
    // As many llvmpipe threads as the 8 cores of the target, unless LP_NUM_THREADS says otherwise.
    ::setenv("LP_NUM_THREADS", "8", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
