// Time to check the pose model's weights file (4.6 MB) against its published digest, the work
// every start-up that loads the model pays once.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/vision/MoveNetPoseDetector.h"
#include "platform/vision/Sha256.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::uint8_t>& weights() {
    static const std::vector<std::uint8_t> bytes = [] {
        const fs::path path = fs::path(DUNE_BINARY_DIR) / "resources" / "models" /
                              std::string(MoveNetPoseDetector::weightsFileName);
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

void BM_Sha256ModelWeights(benchmark::State& state) {
    const auto& bytes = weights();
    if (bytes.empty()) {
        state.SkipWithError("pose model not installed (run scripts/fetch-assets BUILD_DIR)");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(PoseInference::sha256Hex(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Sha256ModelWeights)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
