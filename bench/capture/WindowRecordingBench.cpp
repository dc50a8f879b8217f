// Recording a 1440 x 900 window at 60 frames per second: what each frame costs the main thread
// (the readback request and the copy of a finished readback), and how many frames the encoder
// gives up over 10 s. Runs on SDL's offscreen driver unless a video driver is chosen.
#include <benchmark/benchmark.h>

#include <epoxy/gl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/recording/GlWindowRecorder.h"
#include "platform/window/AppWindow.h"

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

}  // namespace

BENCHMARK_MAIN();
