// One composited 640 x 480 facecam frame per background mode (segmentation, blur, blend and
// readback, through the feed's own queue), and segmentation alone.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include <benchmark/benchmark.h>

#include "KestruneCreatorStudio/capture/KelCreatorCameraFeedV1045.h"
#include "bench/facecam/TfjsWasmReference.h"
#include "platform/compositing/GlImageCompositor.h"
#include "platform/image/ImageDecoder.h"
#include "platform/vision/PoseModelLocator.h"
#include "platform/vision/SelfieSegmenter.h"

namespace {

// Times the facecam path at three depths on one photo: a frame pushed through the feed until it is
// composited, the compositor alone on a mask computed beforehand, and the segmenter alone. Each
// benchmark is skipped with an error when the shared segmenter is absent. After the run, main
// looks up the segmentation time kept by the reporter, runs the TF.js reference on the same model
// and photo, and prints both times with the largest difference between their outputs.
drawing::BgraBitmap photo() {
    const auto image = PlatformImage::decodeImageFile("/usr/share/doc/opencv-doc/examples/data/basketball1.png");
    auto frame = drawing::BgraBitmap(int(image.width), int(image.height));
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t* s = image.at(x, y);
            std::uint8_t* d = frame.row(int(y)) + 4 * x;
            // Swaps the first and third channels to get BGRA and forces the pixel opaque: source
            // bytes 10, 20, 30 become 30, 20, 10, 255.
            d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
        }
    return frame;
}

// A camera that delivers whatever frame it is handed.
class HandFedCamera final : public CameraFrameSource {
public:
    CameraAuthorization authorizationStatus() override { return CameraAuthorization::authorized; }
    void requestAccess(std::function<void(bool)> completion) override { completion(true); }
    bool configure() override { return true; }
    bool startRunning() override { return true; }
    void stopRunning() override {}
    void setFrameHandler(FrameHandler handler) override { handler_ = std::move(handler); }
    // Runs the handler on the pushing thread, so setFrameHandler must have been called before the
    // first push.
    void push(drawing::BgraBitmap frame) { handler_(std::move(frame)); }

private:
    FrameHandler handler_;
};

// Keeps one frame in flight: each iteration pushes a frame and blocks until onFrameReady reports
// it. The figure is therefore the latency of a frame, including the hand-over between threads, and
// not the throughput of overlapping frames.
void compositedFrame(benchmark::State& state, KelFacecamBackgroundModeV1045 mode) {
    auto segmenter = SelfieSegmenter::shared();
    if (!segmenter) {
        state.SkipWithError("the selfie model is not installed (scripts/fetch-assets BUILD_DIR)");
        return;
    }
    auto camera = std::make_shared<HandFedCamera>();
    auto feed = KelCreatorCameraFeedV1045::create({camera, segmenter, GlImageCompositor::create()});
    std::mutex m;
    std::condition_variable cv;
    int done = 0;
    feed->onFrameReady = [&](std::shared_ptr<const drawing::BgraBitmap>) {
        std::lock_guard<std::mutex> g(m);
        ++done;
        cv.notify_all();
    };
    feed->updateSettings(mode, true);
    const auto frame = photo();
    for (auto _ : state) {
        int target;
        {
            std::lock_guard<std::mutex> g(m);
            // Read before the push, so a frame that finishes before the wait starts still counts:
            // with done at 4 the target is 5, and the wait returns at once if done is already 5.
            // The lock ends with this block because the callback needs the same mutex.
            target = done + 1;
        }
        camera->push(frame);
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done >= target; });
    }
}

void BM_FacecamCutout(benchmark::State& s) { compositedFrame(s, KelFacecamBackgroundModeV1045::cutoutNoBackground); }
void BM_FacecamStudioBlur(benchmark::State& s) { compositedFrame(s, KelFacecamBackgroundModeV1045::studioBlur); }
void BM_FacecamFullCamera(benchmark::State& s) { compositedFrame(s, KelFacecamBackgroundModeV1045::fullCamera); }

void BM_SelfieSegmentation(benchmark::State& state) {
    auto segmenter = SelfieSegmenter::shared();
    if (!segmenter) {
        state.SkipWithError("the selfie model is not installed (scripts/fetch-assets BUILD_DIR)");
        return;
    }
    const auto frame = photo();
    for (auto _ : state) benchmark::DoNotOptimize(segmenter->segment(frame));
}

// The compositor alone, with the mask of the photo computed once.
void composite(benchmark::State& state, CompositeBackground background) {
    auto segmenter = SelfieSegmenter::shared();
    if (!segmenter) {
        state.SkipWithError("the selfie model is not installed (scripts/fetch-assets BUILD_DIR)");
        return;
    }
    const auto frame = photo();
    // Segmented outside the loop, which keeps the model's cost out of the compositor's figures.
    const PersonMask mask = segmenter->segment(frame);
    auto compositor = GlImageCompositor::create();
    CompositeRequest request;
    // The request holds bare pointers to the frame and to the mask's pixels, so both locals must
    // outlive the loop and stay unmodified during it.
    request.frame = &frame;
    request.mask = {mask.width, mask.height, mask.pixels.data()};
    std::tie(request.maskScaleX, request.maskScaleY) =
        KelCreatorCameraFeedV1045::maskScale(frame.width, frame.height, mask.width, mask.height);
    request.mirrored = true;
    request.background = background;
    for (auto _ : state) benchmark::DoNotOptimize(compositor->composite(request));
}

void BM_CompositeCutout(benchmark::State& s) { composite(s, CompositeBackground::transparent); }
void BM_CompositeStudioBlur(benchmark::State& s) { composite(s, CompositeBackground::blurred); }
void BM_CompositeWholeFrame(benchmark::State& s) { composite(s, CompositeBackground::wholeFrame); }

}  // namespace

// Wall time is needed because CPU time covers the benchmark's own thread and would miss work done
// elsewhere while it waits. UseRealTime also appends "/real_time" to the reported name, which main
// relies on.
BENCHMARK(BM_CompositeCutout)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompositeStudioBlur)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompositeWholeFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FacecamCutout)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FacecamStudioBlur)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FacecamFullCamera)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelfieSegmentation)->Unit(benchmark::kMillisecond)->UseRealTime();

// After the benchmarks, in the same run: TF.js's WASM back end on the same model and photo.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TfjsWasmReference::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The key must match the registered name plus its suffix. If the benchmark was filtered out or
    // skipped there is no entry, and the comparison is left out with a normal exit.
    const auto ours = reporter.msPerRun.find("BM_SelfieSegmentation/real_time");
    const auto model = PoseModelLocator::findModelFile(std::string(SelfieSegmenter::modelFileName));
    if (ours == reporter.msPerRun.end() || !model) return 0;
    const auto frame = photo();
    const auto reference =
        TfjsWasmReference::run(*model, SelfieSegmenter::modelInput(frame), std::string(SelfieSegmenter::outputName));
    if (!reference) return 0;  // the reason is on standard error; our own figures stand
    // Our mask is the model's output in steps of 1/255.
    const PersonMask mask = SelfieSegmenter::shared()->segment(frame);
    double largest = 0;
    for (std::size_t i = 0; i < mask.pixels.size() && i < reference->output.size(); ++i) {
        // A mask byte of 128 stands for 0.50196, so a reference value of 0.5 gives a difference of
        // 0.00196. Differences of this size can come from the byte steps alone.
        largest = std::max(largest, std::abs(mask.pixels[i] / 255.0 - double(reference->output[i])));
    }
    TfjsWasmReference::printComparison("Selfie segmentation of a 640 x 480 photo", ours->second, *reference, largest);
    return 0;
}
