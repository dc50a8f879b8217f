// The highlight clip as the overlay exports it (3 s at 30 fps, 90 frames of 1080 x 1920, H.264),
// with the synthetic scene and with a 1920 x 1080 game picture; the drawing of one frame alone; and
// the encoding of the clip's 90 frames by our writer and, for reference, by the ffmpeg program
// with the same settings on the same frames (a raw file in the page cache), in the same run.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "KestruneCreatorStudio/capture/KelViralAutoClipper9x16V1030.h"
#include "platform/media/Mp4Writer.h"

extern char** environ;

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
    const clipper::ScaledPicture picture = clipper::scalePicture(gamePicture().view());
    int64_t i = 0;
    for (auto _ : state) {
        if (withPicture) {
            clipper::drawFrame(canvas, i % 90, 90, "Neon Rift", "TRIPLE KILL", "x3 STREAK", picture);
        } else {
            clipper::drawFrame(canvas, i % 90, 90, "Neon Rift", "TRIPLE KILL", "x3 STREAK", nullptr);
        }
        benchmark::DoNotOptimize(frame.pixels.data());
        ++i;
    }
    state.SetLabel(withPicture ? "game picture" : "synthetic scene");
}
BENCHMARK(BM_DrawFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The clip's 90 frames with the game picture, drawn once, as raw BGRA.
const std::vector<drawing::BgraBitmap>& clipFrames() {
    static const std::vector<drawing::BgraBitmap> frames = [] {
        std::vector<drawing::BgraBitmap> out;
        const clipper::ScaledPicture picture = clipper::scalePicture(gamePicture().view());
        for (int i = 0; i < 90; ++i) {
            out.emplace_back(clipper::frameWidth, clipper::frameHeight);
            drawing::Canvas canvas(out.back());
            clipper::drawFrame(canvas, i, 90, "Neon Rift", "TRIPLE KILL", "x3 STREAK", picture);
        }
        return out;
    }();
    return frames;
}

// The frames as one raw file, written before any timing, so ffmpeg reads them from memory
// (the page cache) as our writer does.
fs::path rawFramesFile(const std::vector<drawing::BgraBitmap>& frames) {
    const fs::path raw = fs::temp_directory_path() / ("clip-export-bench-" + std::to_string(::getpid()) + ".bgra");
    FILE* f = std::fopen(raw.c_str(), "wb");
    if (!f) return {};
    for (const auto& frame : frames) std::fwrite(frame.pixels.data(), 1, frame.pixels.size(), f);
    std::fclose(f);
    return raw;
}

// Seconds the ffmpeg program takes to encode the raw frames with the clip's settings; -1 when it
// cannot.
double ffmpegEncodeSeconds(const fs::path& raw, const fs::path& out) {
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
                                     "1080x1920", "-r", "30", "-i", raw.string(), "-c:v", "libx264", "-preset", clipper::writerSettings(30).encoderPreset,
                                     "-b:v", std::to_string(clipper::videoBitRate), "-g", "30", "-keyint_min", "30",
                                     "-x264-params", "scenecut=0", "-pix_fmt", "yuv420p", "-color_primaries", "bt709",
                                     "-color_trc", "bt709", "-colorspace", "bt709", "-an", out.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

double ourEncodeSeconds(const std::vector<drawing::BgraBitmap>& frames, const fs::path& out) {
    const auto t0 = std::chrono::steady_clock::now();
    Mp4Writer writer(out, clipper::writerSettings(30));
    for (size_t i = 0; i < frames.size(); ++i) writer.appendVideoFrame(frames[i].pixels.data(), frames[i].strideBytes(), int64_t(i));
    writer.finish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Ours and ffmpeg's in turn, each iteration, so both see the same load; the counters are the
// means and their ratio (below 1: ours is faster).
void BM_EncodeClipFramesVsFfmpeg(benchmark::State& state) {
    const auto& frames = clipFrames();
    const fs::path out = outputFile();
    const fs::path reference = fs::temp_directory_path() / ("clip-export-bench-ffmpeg-" + std::to_string(::getpid()) + ".mp4");
    const fs::path raw = rawFramesFile(frames);
    double ours = 0, theirs = 0;
    int n = 0;
    for (auto _ : state) {
        ours += ourEncodeSeconds(frames, out);
        const double f = ffmpegEncodeSeconds(raw, reference);
        if (f < 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        theirs += f;
        ++n;
    }
    std::error_code ec;
    fs::remove(out, ec);
    fs::remove(reference, ec);
    fs::remove(raw, ec);
    if (n == 0) return;
    state.counters["oursSec"] = ours / n;
    state.counters["ffmpegSec"] = theirs / n;
    state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_EncodeClipFramesVsFfmpeg)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
