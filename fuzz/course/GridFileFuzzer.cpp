// Any bytes saved as a grid file and imported through the bounded file reader either become a
// consistent grid or are refused with the importer's own errors; the parse split over threads
// always gives exactly what the serial parse gives.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

#include "DuneloftPro/course/LiDARCourseImporter.h"
#include "platform/core/DomainError.h"
#include "platform/core/FileReader.h"
#include "platform/core/Log.h"

namespace {

// One file per process, rewritten for every input.
const std::filesystem::path& gridPath() {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("grid-file-fuzzer-" + std::to_string(::getpid()) + ".asc");
    return path;
}

void consistent(const LiDARHeightGrid& grid) {
    const bool ok = grid.cols >= 8 && grid.rows >= 8 &&
                    static_cast<int64_t>(grid.elevations.size()) == int64_t{grid.cols} * grid.rows &&
                    std::isfinite(grid.cellSizeMeters) && grid.cellSizeMeters > 0 &&
                    grid.minElevationMeters <= grid.maxElevationMeters;
    if (!ok) std::abort();
}

}  // namespace

// Every import logs its counts; a line per input would only slow the fuzzing.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Log::setLevel(Log::Level::error);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::FILE* f = std::fopen(gridPath().c_str(), "wb");
        if (!f) return 0;
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    try {
        const LiDARHeightGrid fromFile = LiDARCourseImporter::importASCIIGrid(gridPath());
        consistent(fromFile);
        // Small grids only: a header may ask for a hundred million cells, which is fine once.
        if (fromFile.elevations.size() <= (size_t{1} << 20)) {
            const std::string_view text(reinterpret_cast<const char*>(data), size);
            for (unsigned threads : {1u, 3u, 7u}) {
                const LiDARHeightGrid split = LiDARCourseImporter::parseASCIIGrid(text, fromFile.sourceName, threads);
                if (!(split == fromFile)) std::abort();
            }
        }
    } catch (const DomainError&) {
    } catch (const FileReader::ReadError&) {
    } catch (const std::runtime_error&) {  // text that is not UTF-8
    }
    return 0;
}
