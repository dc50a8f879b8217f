#pragma once
// The TF.js WASM reference for a model benchmark: runs bench/facecam/tfjs-wasm-reference.js with
// Node on the same model and input tensor (installing TF.js into the build folder first when it
// is missing), and a console reporter that keeps our own figures so the two can be printed side
// by side with their ratio and the machine's load.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "platform/vision/GraphTensor.h"

namespace TfjsWasmReference {

struct Result {
    double msPerRun = 0;
    int runs = 0;
    std::vector<float> output;  // the model's output on the input, as TF.js computed it
};

// Runs `output` of the model at `modelJson` on `input`; nothing when Node, npm or TF.js fails
// (the reason goes to standard error).
inline std::optional<Result> run(const std::filesystem::path& modelJson, const PoseInference::GraphTensor& input,
                                 const std::string& output, double seconds = 3.0) {
    namespace fs = std::filesystem;
    const fs::path source = DUNE_SOURCE_DIR;
    const fs::path build = DUNE_BINARY_DIR;
    const std::string install = "'" + (source / "bench/facecam/install-tfjs").string() + "' '" + build.string() + "'";
    if (std::system(install.c_str()) != 0) {
        std::fprintf(stderr, "TF.js could not be installed into %s/bench-node.\n", build.c_str());
        return std::nullopt;
    }
    const fs::path dir = fs::temp_directory_path() / ("tfjs-reference-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path in = dir / "input.bin", out = dir / "output.f32";
    {
        std::ofstream f(in, std::ios::binary);
        const char* data = input.type == PoseInference::TensorType::float32
                               ? reinterpret_cast<const char*>(input.floats.data())
                               : reinterpret_cast<const char*>(input.ints.data());
        f.write(data, std::streamsize(input.elementCount() * 4));
    }
    std::string shape = input.type == PoseInference::TensorType::int32 ? "int:" : "";
    for (std::size_t i = 0; i < input.shape.size(); ++i) shape += (i ? "," : "") + std::to_string(input.shape[i]);
    const std::string command = "node '" + (source / "bench/facecam/tfjs-wasm-reference.js").string() + "' '" +
                                (build / "bench-node/node_modules").string() + "' '" + modelJson.string() + "' '" +
                                in.string() + "' " + shape + " " + output + " " + std::to_string(seconds) + " '" +
                                out.string() + "'";
    std::optional<Result> result;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char line[4096];
        std::string text;
        while (std::fgets(line, sizeof line, p)) text += line;
        const int status = ::pclose(p);
        const auto at = text.find("\"msPerRun\":");
        const auto runsAt = text.find("\"runs\":");
        if (status == 0 && at != std::string::npos && runsAt != std::string::npos) {
            Result r;
            r.msPerRun = std::strtod(text.c_str() + at + 11, nullptr);
            r.runs = std::atoi(text.c_str() + runsAt + 7);
            std::ifstream f(out, std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            r.output.resize(bytes.size() / 4);
            std::memcpy(r.output.data(), bytes.data(), r.output.size() * 4);
            result = r;
        } else {
            std::fprintf(stderr, "The TF.js reference failed: %s\n", text.c_str());
        }
    }
    fs::remove_all(dir);
    return result;
}

// The console reporter, keeping each benchmark's real time per iteration in milliseconds.
class KeepingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.iterations > 0) msPerRun[r.benchmark_name()] = r.real_accumulated_time * 1e3 / double(r.iterations);
        }
    }
    std::map<std::string, double> msPerRun;
};

inline std::string load() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + ", " + b + ", " + c;
}

// "<what>: ours 9.41 ms, TF.js WASM 22.6 ms (SIMD, 1 thread, 130 runs), ratio 0.42, largest
// difference of outputs 3e-06, load 3.1, 3.4, 3.2"
inline void printComparison(const char* what, double oursMs, const Result& reference, double largestDifference) {
    std::printf("%s: ours %.2f ms, TF.js WASM %.2f ms (%d runs), ratio %.2f, largest output difference %.2g, load %s\n",
                what, oursMs, reference.msPerRun, reference.runs, oursMs / reference.msPerRun, largestDifference,
                load().c_str());
}

}  // namespace TfjsWasmReference
