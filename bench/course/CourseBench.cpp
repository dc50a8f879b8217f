// Grid import throughput (beside GDAL's own reader of the same file) and terrain query cost.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "DuneloftPro/course/FairwayCourseTerrain.h"
#include "DuneloftPro/course/LiDARCourseImporter.h"
#include "platform/core/SystemResources.h"

extern char** environ;

namespace {

std::filesystem::path gFolder;


// Points over the playing area of a hole, in a fixed pseudo-random order.
std::vector<std::pair<float, float>> holePoints() {
    std::vector<std::pair<float, float>> points(4096);
    uint32_t s = 12345;
    auto next = [&] {
        s = s * 1664525u + 1013904223u;
        return static_cast<float>(s >> 8) / static_cast<float>(1u << 24);
    };
    for (auto& p : points) p = {-70.0f + 140.0f * next(), 30.0f - 420.0f * next()};
    return points;
}

// The vertices of a course mesh in build order: 125 across, 201 along the hole (25,125 points).
std::vector<std::pair<float, float>> meshPoints(const ChampionshipCourseBlueprint& hole) {
    std::vector<std::pair<float, float>> points;
    const float far = -(hole.holeLengthMeters + 40.0f);
    for (int row = 0; row < 201; ++row) {
        for (int col = 0; col < 125; ++col) {
            points.push_back({-90.0f + 180.0f * static_cast<float>(col) / 124.0f, 30.0f + (far - 30.0f) * static_cast<float>(row) / 200.0f});
        }
    }
    return points;
}

void queries(benchmark::State& state, const FairwayCourseTerrain& terrain, const std::vector<std::pair<float, float>>& points) {
    size_t i = 0;
    const size_t n = points.size();
    for (auto _ : state) {
        const auto& [x, z] = points[i];
        if (++i == n) i = 0;
        benchmark::DoNotOptimize(terrain.query(x, z));
    }
    state.SetItemsProcessed(state.iterations());
}

void queries(benchmark::State& state, const FairwayCourseTerrain& terrain) {
    const auto points = holePoints();
    size_t i = 0;
    for (auto _ : state) {
        const auto& [x, z] = points[i++ & 4095];
        benchmark::DoNotOptimize(terrain.query(x, z));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_QueryBuiltInHole(benchmark::State& state) {
    const FairwayCourseTerrain terrain(FairwayCourseTerrain::championshipCatalog()[0]);
    queries(state, terrain);
}
BENCHMARK(BM_QueryBuiltInHole);

void BM_QueryBuiltInHoleMeshOrder(benchmark::State& state) {
    const FairwayCourseTerrain terrain(FairwayCourseTerrain::championshipCatalog()[0]);
    queries(state, terrain, meshPoints(terrain.blueprint()));
}
BENCHMARK(BM_QueryBuiltInHoleMeshOrder);

// The grid files of every size, written once on first use: the sample valley at 5 m cells, two
// decimals a value, as USGS tiles are written.
const std::filesystem::path& gridFile(int side) {
    static std::map<int, std::filesystem::path> files;
    auto& path = files[side];
    if (path.empty()) {
        path = gFolder / ("valley" + std::to_string(side) + ".asc");
        LiDARCourseImporter::writeSampleLiDARCourseDEM(path, side, side, 5.0f);
    }
    return path;
}

void BM_QueryImportedGrid(benchmark::State& state) {
    static const LiDARHeightGrid grid = LiDARCourseImporter::importASCIIGrid(gridFile(4000));
    ChampionshipCourseBlueprint hole = FairwayCourseTerrain::championshipCatalog()[0];
    hole.oceanRightEdgeX.reset();
    const FairwayCourseTerrain terrain(hole, grid);
    queries(state, terrain);
}
BENCHMARK(BM_QueryImportedGrid);

void BM_QueryImportedGridMeshOrder(benchmark::State& state) {
    static const LiDARHeightGrid grid = LiDARCourseImporter::importASCIIGrid(gridFile(4000));
    ChampionshipCourseBlueprint hole = FairwayCourseTerrain::championshipCatalog()[0];
    hole.oceanRightEdgeX.reset();
    const FairwayCourseTerrain terrain(hole, grid);
    queries(state, terrain, meshPoints(hole));
}
BENCHMARK(BM_QueryImportedGridMeshOrder);

// Sides from 1000 x 1000 up to a USGS 1-metre tile, 10,012 x 10,012 (about 700 MB of text).
void gridSides(benchmark::internal::Benchmark* b) {
    for (int side : {1000, 2000, 4000, 8000, 10012}) b->Arg(side);
}

// End to end, as the window imports: the file read through the bounded reader, then parsed on
// every core this process may use (run under taskset for a given count).
void BM_ImportGrid(benchmark::State& state) {
    const auto& path = gridFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        LiDARHeightGrid grid = LiDARCourseImporter::importASCIIGrid(path);
        benchmark::DoNotOptimize(grid.elevations.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(path)));
    state.counters["cores"] = static_cast<double>(SystemResources::usableCores());
}
BENCHMARK(BM_ImportGrid)->Apply(gridSides)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The parse alone, from text in memory, on a given number of threads (1 is the serial parse).
void BM_ParseGridText(benchmark::State& state) {
    static std::string text;
    static int loaded = 0;
    const int side = static_cast<int>(state.range(0));
    if (loaded != side) {
        std::ifstream in(gridFile(side), std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
        loaded = side;
    }
    const unsigned threads = static_cast<unsigned>(state.range(1));
    for (auto _ : state) {
        LiDARHeightGrid grid = LiDARCourseImporter::parseASCIIGrid(text, "valley", threads);
        benchmark::DoNotOptimize(grid.elevations.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseGridText)->ArgsProduct({{4000, 10012}, {1, 8}})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// GDAL's ASCII grid reader on the same files, converting to raw 32-bit floats.
void BM_GdalTranslate(benchmark::State& state) {
    const auto& path = gridFile(static_cast<int>(state.range(0)));
    const std::string in = path.string();
    const std::string out = (gFolder / "gdal.raw").string();
    std::vector<std::string> args = {"gdal_translate", "-q", "-of", "ENVI", "-ot", "Float32", in, out};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawnp(&pid, "gdal_translate", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("gdal_translate is not installed");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("gdal_translate failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(path)));
}
BENCHMARK(BM_GdalTranslate)->Apply(gridSides)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string pattern = (std::filesystem::temp_directory_path() / "duneloft-course-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    gFolder = pattern;
    std::printf("grids in %s; %u cores\n", gFolder.c_str(), SystemResources::usableCores());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(gFolder, ec);
    return 0;
}
