// Time to score one swing photo with the installed pose model: detection alone on a decoded
// photo, and the whole file path (decode, orientation, detection) for a small JPEG and a
// 12-megapixel one like a phone camera's.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include "DuneloftPro/course/VisionSwingLabEngine.h"
#include "bench/facecam/TfjsWasmReference.h"
#include "platform/image/ImageDecoder.h"
#include "platform/vision/ModelInputFrame.h"
#include "platform/vision/MoveNetPoseDetector.h"
#include "platform/vision/TfjsGraphModel.h"

namespace fs = std::filesystem;

namespace {

// Times swing-photo scoring in separable stages, so a slow file run can be traced to decoding or
// to the model. The benchmarks share one detector and one large JPEG, each made on first use and
// kept for the process, and they fetch these before their timed loops. main runs the benchmarks
// first, then deletes the JPEG, and last sets the collected BM_PoseModel time beside a TF.js run
// on the same input.
const fs::path kModel = fs::path(DUNE_BINARY_DIR) / "resources" / "models" / "movenet-lightning.json";
const fs::path kPlayer = "/usr/share/doc/opencv-doc/examples/data/basketball1.png";
const fs::path kKicker = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";

// The load runs once, and its outcome, even a failed one, is kept for later callers. Catching
// inside the initializer matters: an exception leaving it would keep the static uninitialized, so
// the next call would load again. A null return means the state is already marked as skipped, and
// the caller must return before its loop.
const MoveNetPoseDetector* detector(benchmark::State& state) {
    static const std::shared_ptr<MoveNetPoseDetector> loaded = [] {
        try {
            return MoveNetPoseDetector::load(kModel);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return std::shared_ptr<MoveNetPoseDetector>();
        }
    }();
    if (!loaded) state.SkipWithError("pose model not installed (run scripts/fetch-assets BUILD_DIR)");
    return loaded.get();
}

// The player photo enlarged to 4032 x 3024 and written as a JPEG, once.
const fs::path& phoneSizedJpeg() {
    static const fs::path path = [] {
        const auto small = PlatformImage::decodeImageFile(kPlayer);
        const std::uint32_t w = 4032, h = 3024;
        std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                // Nearest-neighbour enlargement in integers, multiplying before dividing because x
                // / w alone would be 0. With a source 640 wide, x = 4031 gives 4031 * 640 / 4032 =
                // 639, the last column, so the index stays inside the source.
                const std::uint8_t* p = small.at(x * small.width / w, y * small.height / h);
                std::uint8_t* q = rgb.data() + (std::size_t(y) * w + x) * 3;
                q[0] = p[0], q[1] = p[1], q[2] = p[2];
            }
        jpeg_compress_struct cinfo;
        jpeg_error_mgr jerr;
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_compress(&cinfo);
        // Starting from null and size 0 makes libjpeg allocate the output buffer itself; it then
        // belongs to this function, hence the free below.
        unsigned char* out = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&cinfo, &out, &size);
        cinfo.image_width = w;
        cinfo.image_height = h;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 90, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
        while (cinfo.next_scanline < h) {
            JSAMPROW row = rgb.data() + std::size_t(cinfo.next_scanline) * w * 3;
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        // The memory destination sets out and size only when compression finishes, so the file has
        // to be written after this call.
        jpeg_finish_compress(&cinfo);
        // main rebuilds this same name to delete the file, so the two expressions must change
        // together.
        const fs::path file = fs::temp_directory_path() / ("swinglab-bench-" + std::to_string(::getpid()) + ".jpg");
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(out), static_cast<std::streamsize>(size));
        jpeg_destroy_compress(&cinfo);
        std::free(out);
        return file;
    }();
    return path;
}

void BM_AnalyzeDecodedPhoto(benchmark::State& state) {
    const auto* d = detector(state);
    if (!d) return;
    const auto image = PlatformImage::decodeImageFile(kPlayer);
    for (auto _ : state) {
        benchmark::DoNotOptimize(VisionSwingLabEngine::analyzeSwingImage(image, "basketball1.png", *d));
    }
}
BENCHMARK(BM_AnalyzeDecodedPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pose model alone on the player photo's 192 x 192 input, as TF.js is measured below.
void BM_PoseModel(benchmark::State& state) {
    // Called only for its skip when the model cannot be loaded; the graph timed here is a separate
    // instance.
    if (!detector(state)) return;
    const auto model = PoseInference::TfjsGraphModel::load(kModel);
    const auto input = PoseInference::makeModelInputFrame(PlatformImage::decodeImageFile(kPlayer), MoveNetPoseDetector::inputSide);
    std::vector<std::pair<std::string, PoseInference::GraphTensor>> inputs;
    inputs.emplace_back("input", input.rgb);
    for (auto _ : state) benchmark::DoNotOptimize(model.run(inputs, {"Identity"}));
}
BENCHMARK(BM_PoseModel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnalyzeJpegFile(benchmark::State& state) {
    const auto* d = detector(state);
    if (!d) return;
    for (auto _ : state) benchmark::DoNotOptimize(VisionSwingLabEngine::analyzeSwingFile(kKicker, *d));
}
BENCHMARK(BM_AnalyzeJpegFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnalyzeTwelveMegapixelJpegFile(benchmark::State& state) {
    const auto* d = detector(state);
    if (!d) return;
    // Fetched before the loop so that enlarging and compressing the photo is not timed.
    const fs::path& file = phoneSizedJpeg();
    for (auto _ : state) benchmark::DoNotOptimize(VisionSwingLabEngine::analyzeSwingFile(file, *d));
    state.counters["megapixels"] = 4032.0 * 3024.0 / 1e6;
}
BENCHMARK(BM_AnalyzeTwelveMegapixelJpegFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeTwelveMegapixelJpeg(benchmark::State& state) {
    const fs::path& file = phoneSizedJpeg();
    for (auto _ : state) benchmark::DoNotOptimize(PlatformImage::decodeImageFile(file));
}
BENCHMARK(BM_DecodeTwelveMegapixelJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// After the benchmarks, in the same run: TF.js's WASM back end on the same model and input.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TfjsWasmReference::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // With an error code, remove does not throw when the file was never written, as when a filter
    // leaves out the large-JPEG benchmarks.
    std::error_code ec;
    fs::remove(fs::temp_directory_path() / ("swinglab-bench-" + std::to_string(::getpid()) + ".jpg"), ec);
    // UseRealTime adds the "/real_time" suffix to the benchmark's name. Without a result under
    // that key, as when a filter excludes it, the run ends here successfully with no comparison.
    const auto ours = reporter.msPerRun.find("BM_PoseModel/real_time");
    if (ours == reporter.msPerRun.end() || !fs::exists(kModel)) return 0;
    const auto input = PoseInference::makeModelInputFrame(PlatformImage::decodeImageFile(kPlayer), MoveNetPoseDetector::inputSide);
    const auto reference = TfjsWasmReference::run(kModel, input.rgb, "Identity");
    if (!reference) return 0;  // the reason is on standard error; our own figures stand
    std::vector<std::pair<std::string, PoseInference::GraphTensor>> inputs;
    inputs.emplace_back("input", input.rgb);
    const auto mine = PoseInference::TfjsGraphModel::load(kModel).run(inputs, {"Identity"}).at(0);
    double largest = 0;
    // Keeps the largest absolute difference between the two outputs, over the length of the
    // shorter one.
    for (std::size_t i = 0; i < mine.floats.size() && i < reference->output.size(); ++i) {
        largest = std::max(largest, double(std::abs(mine.floats[i] - reference->output[i])));
    }
    TfjsWasmReference::printComparison("MoveNet pose model on a 192 x 192 input", ours->second, *reference, largest);
    return 0;
}
