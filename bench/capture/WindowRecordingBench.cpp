// Recording a 1440 x 900 window at 60 frames per second: what each frame costs the main thread
// (the readback request and the copy of a finished readback), how many frames the encoder gives
// up over 10 s, and how much faster than real time the recording's encoder settings encode such a
// window on four cores, next to the ffmpeg program with the same settings on the same frames (on
// the same four cores, in the same run). Runs on SDL's offscreen driver unless a video driver is
// chosen.
#include <benchmark/benchmark.h>

#include <epoxy/gl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/recording/GlWindowRecorder.h"
#include "platform/window/AppWindow.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1440, kH = 900, kFps = 60;

std::unique_ptr<AppWindow> makeWindow() {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    AppWindow::Options o;
    o.title = "recording bench";
    o.width = kW;
    o.height = kH;
    o.hidden = true;
    auto w = std::make_unique<AppWindow>(o);
    w->makeCurrent();
    return w;
}

// A frame with something moving in it, so the encoder has work like a game's.
void drawFrame(int64_t n) {
    glViewport(0, 0, kW, kH);
    glClearColor(0.1f, 0.2f + 0.3f * float(n % 60) / 60.0f, 0.35f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    for (int i = 0; i < 8; ++i) {
        glScissor(int((n * 7 + i * 170) % (kW - 120)), 80 * i + 40, 120, 60);
        glClearColor(float(i) / 8, 1, 1 - float(i) / 8, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
}

struct Answer {
    std::atomic<bool> done{false};
    ScreenRecorder::Completion completion() {
        return [this](std::optional<std::string>) { done = true; };
    }
};

// Runs 60 frames a second for `frames` frames, each recorded; hands each capture's main-thread
// seconds to `timed`.
template <typename Timed>
void runFrames(AppWindow& window, GlWindowRecorder& recorder, int64_t frames, Timed timed) {
    const auto start = Clock::now();
    for (int64_t n = 0; n < frames; ++n) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1'000'000 / kFps));
        window.step([](const SDL_Event&) {},
                    [&] {
                        drawFrame(n);
                        glFinish();
                        const auto t0 = Clock::now();
                        recorder.captureFrame(kW, kH);
                        timed(std::chrono::duration<double>(Clock::now() - t0).count());
                    });
    }
}

void startAndWait(AppWindow& window, GlWindowRecorder& recorder) {
    Answer started;
    recorder.startRecording(started.completion());
    for (int i = 0; i < 600 && !started.done; ++i) {
        window.step([](const SDL_Event&) {}, [] {});
    }
}

void stopAndWait(AppWindow& window, GlWindowRecorder& recorder, const fs::path& file) {
    Answer stopped;
    recorder.stopRecording(file, stopped.completion());
    const auto limit = Clock::now() + std::chrono::seconds(120);
    while (!stopped.done && Clock::now() < limit) window.step([](const SDL_Event&) {}, [] {});
    std::error_code ec;
    fs::remove(file, ec);
}

fs::path movie() { return fs::temp_directory_path() / ("window-recording-bench-" + std::to_string(::getpid()) + ".mp4"); }

// Main-thread time of captureFrame for each frame of a 1440 x 900 recording at 60 fps. The frame's
// own drawing is finished first (the host pays for it at the swap anyway), so the figure is what
// recording adds.
void BM_RecordFrameMainThread1440x900(benchmark::State& state) {
    auto window = makeWindow();
    GlWindowRecorder recorder;
    startAndWait(*window, recorder);
    int64_t n = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1'000'000 / kFps));
        window->step([](const SDL_Event&) {},
                     [&] {
                         drawFrame(n);
                         glFinish();
                         const auto t0 = Clock::now();
                         recorder.captureFrame(kW, kH);
                         state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
                     });
        ++n;
    }
    const auto stats = recorder.stats();
    stopAndWait(*window, recorder, movie());
    state.counters["dropped"] = double(stats.framesDropped);
}
BENCHMARK(BM_RecordFrameMainThread1440x900)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

// Frames given up while recording 10 s (600 frames) of a 1440 x 900 window at 60 fps.
void BM_DroppedFrames10sAt60fps(benchmark::State& state) {
    for (auto _ : state) {
        auto window = makeWindow();
        GlWindowRecorder recorder;
        startAndWait(*window, recorder);
        double worst = 0, total = 0;
        runFrames(*window, recorder, 600, [&](double s) {
            worst = std::max(worst, s);
            total += s;
        });
        stopAndWait(*window, recorder, movie());
        const auto stats = recorder.stats();
        state.counters["captured"] = double(stats.framesCaptured);
        state.counters["dropped"] = double(stats.framesDropped);
        state.counters["encoded"] = double(stats.framesEncoded);
        state.counters["mainMsMean"] = total / 600 * 1000;
        state.counters["mainMsWorst"] = worst * 1000;
    }
}
BENCHMARK(BM_DroppedFrames10sAt60fps)->Iterations(1)->Unit(benchmark::kSecond);

// Two seconds of a game-like 1440 x 900 picture: a gradient sky, a textured ground and sprites
// that move, as BGRA rows top to bottom.
std::vector<std::vector<uint8_t>> gameFrames() {
    std::vector<std::vector<uint8_t>> frames;
    std::mt19937 random(5);
    std::vector<uint8_t> texture(size_t(kW) * kH);
    for (auto& t : texture) t = uint8_t(random() % 48);
    for (int n = 0; n < 2 * kFps; ++n) {
        std::vector<uint8_t> f(size_t(kW) * kH * 4);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                uint8_t* p = &f[(size_t(y) * kW + x) * 4];
                const bool ground = y > kH / 2;
                const uint8_t grain = texture[size_t(y) * kW + size_t((x + n * 6) % kW)];
                p[0] = uint8_t(ground ? 40 + grain : 200 - y / 6);
                p[1] = uint8_t(ground ? 110 + grain : 150 - y / 8);
                p[2] = uint8_t(ground ? 50 + grain / 2 : 90);
                p[3] = 255;
            }
        }
        for (int k = 0; k < 12; ++k) {
            const int x0 = (k * 131 + n * (4 + k)) % (kW - 80), y0 = 60 * k + 30;
            for (int y = y0; y < y0 + 60 && y < kH; ++y) {
                for (int x = x0; x < x0 + 80; ++x) {
                    uint8_t* p = &f[(size_t(y) * kW + x) * 4];
                    p[0] = uint8_t(30 * k);
                    p[1] = uint8_t(255 - 20 * k);
                    p[2] = 240;
                }
            }
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

// Pins the calling thread (and what it starts) to four of the processors it may use.
bool pinToFourCores(cpu_set_t& previous) {
    if (sched_getaffinity(0, sizeof previous, &previous) != 0) return false;
    cpu_set_t four;
    CPU_ZERO(&four);
    int taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < 4; ++c) {
        if (CPU_ISSET(c, &previous)) {
            CPU_SET(c, &four);
            ++taken;
        }
    }
    return taken == 4 && sched_setaffinity(0, sizeof four, &four) == 0;
}

double ffmpegSeconds(const fs::path& raw, const Mp4Writer::Settings& s, const fs::path& out) {
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
                                     std::to_string(kW) + "x" + std::to_string(kH), "-r", std::to_string(kFps),
                                     "-stream_loop", "4", "-i", raw.string(), "-c:v", "libx264", "-preset",
                                     s.encoderPreset, "-b:v", std::to_string(s.videoBitRate), "-pix_fmt", "yuv420p",
                                     "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
                                     "-movflags", "frag_keyframe+empty_moov+default_base_moof", "-an", out.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// 10 s of a 1440 x 900 window at 60 fps (600 frames) through the recording's encoder settings on
// four cores; "realtime" is recorded seconds per second of encoding (1.5 or more keeps up with
// room to spare). ffmpeg encodes the same frames with the same settings on the same cores.
void BM_RecordingEncoderRealtimeFactor1440x900At60On4Cores(benchmark::State& state) {
    cpu_set_t previous;
    if (!pinToFourCores(previous)) {
        state.SkipWithError("fewer than four processors");
        return;
    }
    const auto frames = gameFrames();
    const fs::path raw = fs::temp_directory_path() / ("recording-bench-" + std::to_string(::getpid()) + ".bgra");
    if (FILE* f = std::fopen(raw.c_str(), "wb")) {
        for (const auto& frame : frames) std::fwrite(frame.data(), 1, frame.size(), f);
        std::fclose(f);
    }
    Mp4Writer::Settings settings = GlWindowRecorder::writerSettings(GlWindowRecorder::Options{}, kW, kH);
    settings.withAudio = false;  // as in the reference; the sound costs next to nothing
    const fs::path out = movie(), reference = fs::path(movie().string() + ".ffmpeg.mp4");
    double ours = 0, theirs = 0;
    int n = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        {
            Mp4Writer writer(out, settings);
            for (int64_t i = 0; i < 10 * kFps; ++i) {
                writer.appendVideoFrame(frames[size_t(i) % frames.size()].data(), size_t(kW) * 4, i);
            }
            writer.finish();
        }
        ours += std::chrono::duration<double>(Clock::now() - t0).count();
        const double f = ffmpegSeconds(raw, settings, reference);
        if (f < 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        theirs += f;
        ++n;
    }
    sched_setaffinity(0, sizeof previous, &previous);
    std::error_code ec;
    fs::remove(raw, ec);
    fs::remove(out, ec);
    fs::remove(reference, ec);
    if (n == 0) return;
    state.counters["oursRealtime"] = 10.0 * n / ours;
    state.counters["ffmpegRealtime"] = 10.0 * n / theirs;
    state.counters["ratio"] = theirs / ours;  // above 1: ours is faster
    state.SetLabel(settings.encoderPreset);
}
BENCHMARK(BM_RecordingEncoderRealtimeFactor1440x900At60On4Cores)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
