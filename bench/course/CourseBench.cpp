// Grid import throughput (beside GDAL's own reader of the same file) and terrain query cost.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "DuneloftPro/course/FairwayCourseTerrain.h"
#include "DuneloftPro/course/LiDARCourseImporter.h"

extern char** environ;

namespace {

std::filesystem::path gFolder;
std::filesystem::path gGrid;
uintmax_t gGridBytes = 0;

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

void BM_QueryImportedGrid(benchmark::State& state) {
    static const LiDARHeightGrid grid = LiDARCourseImporter::importASCIIGrid(gGrid);
    ChampionshipCourseBlueprint hole = FairwayCourseTerrain::championshipCatalog()[0];
    hole.oceanRightEdgeX.reset();
    const FairwayCourseTerrain terrain(hole, grid);
    queries(state, terrain);
}
BENCHMARK(BM_QueryImportedGrid);

void BM_QueryImportedGridMeshOrder(benchmark::State& state) {
    static const LiDARHeightGrid grid = LiDARCourseImporter::importASCIIGrid(gGrid);
    ChampionshipCourseBlueprint hole = FairwayCourseTerrain::championshipCatalog()[0];
    hole.oceanRightEdgeX.reset();
    const FairwayCourseTerrain terrain(hole, grid);
    queries(state, terrain, meshPoints(hole));
}
BENCHMARK(BM_QueryImportedGridMeshOrder);

void BM_ImportGrid4000x4000(benchmark::State& state) {
    for (auto _ : state) {
        LiDARHeightGrid grid = LiDARCourseImporter::importASCIIGrid(gGrid);
        benchmark::DoNotOptimize(grid.elevations.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gGridBytes));
}
BENCHMARK(BM_ImportGrid4000x4000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// GDAL's ASCII grid reader on the same file, converting to raw 32-bit floats.
void BM_GdalTranslate4000x4000(benchmark::State& state) {
    const std::string in = gGrid.string();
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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gGridBytes));
}
BENCHMARK(BM_GdalTranslate4000x4000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string pattern = (std::filesystem::temp_directory_path() / "duneloft-course-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    gFolder = pattern;
    gGrid = gFolder / "valley4000.asc";
    LiDARCourseImporter::writeSampleLiDARCourseDEM(gGrid, 4000, 4000, 5.0f);
    gGridBytes = std::filesystem::file_size(gGrid);
    std::printf("grid: 4000 x 4000, %.1f MB of text in %s\n", static_cast<double>(gGridBytes) / 1e6, gGrid.c_str());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(gFolder, ec);
    return 0;
}
