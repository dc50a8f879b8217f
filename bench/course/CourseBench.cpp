// Grid import throughput (beside GDAL's own reader of the same file) and terrain query cost.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "DuneloftPro/course/FairwayCourseTerrain.h"
#include "DuneloftPro/course/KSCoursePackageLoader.h"
#include "DuneloftPro/course/LiDARCourseImporter.h"
#include "platform/json/StrictJson.h"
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


// A course file with 100,000 keys the record does not name: 50,000 beside "courseID" and 50,000
// in its first hole (about 1.5 MB), loaded as at start-up.
void BM_LoadCourseFileWith100000ExtraKeys(benchmark::State& state) {
    static const std::filesystem::path folder = [] {
        const std::filesystem::path f = gFolder / "courses";
        std::filesystem::create_directories(f);
        std::ifstream in(std::filesystem::path(DUNE_SOURCE_DIR) / "resources/Courses/PacificLinks9HoleChampionship.kscourse.json");
        std::string text(std::istreambuf_iterator<char>(in), {});
        auto extra = [](const char* prefix) {
            std::string keys;
            for (int i = 0; i < 50000; ++i) keys += "\"" + std::string(prefix) + std::to_string(i) + "\":0,";
            return keys;
        };
        text.insert(text.find('{') + 1, extra("course"));
        text.insert(text.find("\"holeNumber\""), extra("hole"));
        std::ofstream(f / "PacificLinks9HoleChampionship.kscourse.json") << text;
        return f;
    }();
    size_t holes = 0;
    for (auto _ : state) {
        holes = KSCoursePackageLoader::loadBundled18HoleChampionshipCatalog(folder).size();
        benchmark::DoNotOptimize(holes);
    }
    if (holes == 0) state.SkipWithError("the course file did not load");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() *
                                                 std::filesystem::file_size(folder / "PacificLinks9HoleChampionship.kscourse.json")));
}
BENCHMARK(BM_LoadCourseFileWith100000ExtraKeys)->Unit(benchmark::kMillisecond);

// 256 KiB messages of different shapes, parsed and a record's worth of keys looked up.
std::string messageOfShape(int shape) {
    constexpr size_t kSize = 256 * 1024;
    std::string text;
    switch (shape) {
        case 0:  // one flat object of short keys
            text = "{";
            for (int i = 0; text.size() < kSize - 32; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
            text += "\"end\":0}";
            break;
        case 1:  // arrays nested as deep as the size allows
            text = std::string(kSize / 2, '[') + std::string(kSize / 2, ']');
            break;
        case 2:  // one long array of numbers
            text = "[";
            for (int i = 0; text.size() < kSize - 32; ++i) text += std::to_string(i * 0.37) + ",";
            text += "0]";
            break;
        case 3:  // many small objects with the same keys
            text = "[";
            while (text.size() < kSize - 64) text += R"({"BallSpeed":142.5,"VLA":12.1,"HLA":-1.2,"TotalSpin":2500},)";
            text += "{}]";
            break;
        case 4:  // objects nested as deep as the size allows
            for (size_t i = 0; i < kSize / 8; ++i) text += "{\"a\":";
            text += "0";
            text += std::string(kSize / 8, '}');
            break;
        default:  // one long string of escapes
            text = "\"";
            while (text.size() < kSize - 8) text += "\\u00e9\\n";
            text += "\"";
            break;
    }
    return text;
}

void BM_Decode256KiBMessage(benchmark::State& state) {
    const std::string text = messageOfShape(static_cast<int>(state.range(0)));
    bool refused = false;
    for (auto _ : state) {
        const std::optional<StrictJson::Value> v = StrictJson::parse(text);
        if (!v) {
            refused = true;  // nested beyond the decoder's depth
            continue;
        }
        if (v->is_object()) {
            const StrictJson::ObjectReader r(*v);
            for (const char* key : {"ID", "ShotNumber", "BallData", "ClubData", "end", "k17", "a"}) benchmark::DoNotOptimize(r.has(key));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["refused"] = refused ? 1 : 0;
}
BENCHMARK(BM_Decode256KiBMessage)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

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
