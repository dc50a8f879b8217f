// The highlight clip as the overlay exports it (3 s at 30 fps, 90 frames of 1080 x 1920, H.264),
// with the synthetic scene and with a game picture; and the drawing of one frame alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "KestruneCreatorStudio/capture/KelViralAutoClipper9x16V1030.h"

namespace {

namespace fs = std::filesystem;
namespace clipper = KelViralAutoClipper9x16V1030;

// A 1920 x 1080 game picture with some structure for the scaler and the encoder.
const drawing::BgraBitmap& gamePicture() {
    static const drawing::BgraBitmap picture = [] {
        drawing::BgraBitmap bm(1920, 1080);
        drawing::Canvas c(bm);
        c.fillRect({0, 0, 1920, 1080}, drawing::LinearGradient{{0, 0}, {1920, 1080},
                                                                {{0, {0.1, 0.5, 0.2, 1}}, {1, {0.5, 0.7, 1, 1}}}});
        for (int i = 0; i < 40; ++i) c.fillCircle({48.0 * i, 300 + 10.0 * i}, 30, drawing::Rgba{1, 0.8, 0.2, 1});
        return bm;
    }();
    return picture;
}

fs::path outputFile() { return fs::temp_directory_path() / ("clip-export-bench-" + std::to_string(::getpid()) + ".mp4"); }

void BM_ExportClip3s(benchmark::State& state) {
    const bool withPicture = state.range(0) != 0;
    const fs::path out = outputFile();
    std::optional<drawing::ImageView> picture;
    if (withPicture) picture = gamePicture().view();
    for (auto _ : state) {
        auto receipt = clipper::exportVerticalViralClip("Neon Rift", "TRIPLE KILL", "x3 STREAK", picture, out, 3.0, 30);
        benchmark::DoNotOptimize(receipt.fileSizeBytes);
    }
    fs::remove(out);
    state.SetLabel(withPicture ? "game picture" : "synthetic scene");
}
BENCHMARK(BM_ExportClip3s)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DrawFrame(benchmark::State& state) {
    const bool withPicture = state.range(0) != 0;
    drawing::BgraBitmap frame(clipper::frameWidth, clipper::frameHeight);
    drawing::Canvas canvas(frame);
    const drawing::ImageView picture = gamePicture().view();
    int64_t i = 0;
    for (auto _ : state) {
        clipper::drawFrame(canvas, i % 90, 90, "Neon Rift", "TRIPLE KILL", "x3 STREAK", withPicture ? &picture : nullptr);
        benchmark::DoNotOptimize(frame.pixels.data());
        ++i;
    }
    state.SetLabel(withPicture ? "game picture" : "synthetic scene");
}
BENCHMARK(BM_DrawFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
