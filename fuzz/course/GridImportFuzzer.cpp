// Any text given to the grid importer either becomes a consistent grid or is refused with the
// importer's own errors; it never crashes, reads out of bounds or allocates from an absurd header.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "DuneloftPro/course/LiDARCourseImporter.h"
#include "platform/core/DomainError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        LiDARHeightGrid grid = LiDARCourseImporter::parseASCIIGrid(text, "fuzz");
        const bool consistent = grid.cols >= 8 && grid.rows >= 8 &&
                                static_cast<int64_t>(grid.elevations.size()) == int64_t{grid.cols} * grid.rows &&
                                std::isfinite(grid.cellSizeMeters) && grid.cellSizeMeters > 0 &&
                                grid.minElevationMeters <= grid.maxElevationMeters;
        if (!consistent) std::abort();
        for (float e : grid.elevations) {
            if (!std::isfinite(e)) std::abort();
        }
    } catch (const DomainError&) {
    } catch (const std::runtime_error&) {  // text that is not UTF-8
    }
    return 0;
}
