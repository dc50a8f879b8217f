/*
 * Computes the height and lie of a world point. A query settles the far ocean first, then takes
 * the base ground from the grid or the formula, scales it, slopes it into the sea and returns at
 * the first matching surface. That order decides overlaps: where a bunker reaches into the green,
 * the point is green. The constructor decides once whether the grid is usable, and the query only
 * tests the cached pointer.
 */
#include "DuneloftPro/course/FairwayCourseTerrain.h"

#include <cmath>
#include <cstdint>

namespace {

// Slightly below pi, so the sine in query() does not turn negative at t = 1.
constexpr float kPi = 3.1415925f;
constexpr float kSeaFloorMeters = -3.8f;
constexpr float kGridOriginZ = 25.0f;  // row 0 lies 25 m behind the tee

// Clamp to [0, 1]; NaN goes to 0 so that it can never become an index.
inline float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Argument order matters for NaN: maxf(NaN, 1.0f) gives 1, but maxf(1.0f, NaN) gives NaN.
inline float maxf(float a, float b) { return a > b ? a : b; }
inline float minf(float a, float b) { return a < b ? a : b; }

}  // namespace

FairwayCourseTerrain::FairwayCourseTerrain(ChampionshipCourseBlueprint blueprint, std::optional<LiDARHeightGrid> lidarGrid)
    : FairwayCourseTerrain(std::move(blueprint),
                           lidarGrid ? std::make_shared<const LiDARHeightGrid>(std::move(*lidarGrid)) : nullptr) {}

FairwayCourseTerrain::FairwayCourseTerrain(ChampionshipCourseBlueprint blueprint, std::shared_ptr<const LiDARHeightGrid> lidarGrid)
    : blueprint_(std::move(blueprint)), lidarGrid_(std::move(lidarGrid)) {
    if (lidarGrid_ && lidarGrid_->cols >= 2 && lidarGrid_->rows >= 2) {
        // Multiplied in 64 bits: 50000 by 50000 is 2.5 billion, too large for a signed 32-bit
        // integer.
        const uint64_t needed = static_cast<uint64_t>(lidarGrid_->cols) * static_cast<uint64_t>(lidarGrid_->rows);
        // Points into the grid that lidarGrid_ keeps alive. If it stays null, queries use the
        // procedural ground.
        if (lidarGrid_->elevations.size() >= needed) gridData_ = lidarGrid_->elevations.data();
    }
}

// Blends the four surrounding nodes, and needs gridData_ to be set. With 11 columns of 2 m, w is
// 20; x = 3 gives u = 0.65 and gx = 6.5, halfway between columns 6 and 7.
float FairwayCourseTerrain::gridHeight(float x, float z) const {
    const LiDARHeightGrid& g = *lidarGrid_;
    const float lastCol = static_cast<float>(g.cols - 1);
    const float lastRow = static_cast<float>(g.rows - 1);
    const float w = lastCol * g.cellSizeMeters;
    const float d = lastRow * g.cellSizeMeters;
    // The grid is centred on x = 0. Points outside it clamp to the border, whose heights extend
    // outward.
    const float u = clamp01((x + w / 2.0f) / maxf(w, 1.0f));
    const float v = clamp01((kGridOriginZ - z) / maxf(d, 1.0f));
    const float gx = u * lastCol;
    const float gy = v * lastRow;
    // gx and gy lie in [0, last] here, so the indices stay inside the grid.
    int i0 = static_cast<int>(gx);
    int j0 = static_cast<int>(gy);
    if (i0 > g.cols - 1) i0 = g.cols - 1;
    if (j0 > g.rows - 1) j0 = g.rows - 1;
    // On the last column the neighbour is the column itself, so nothing past the row is read.
    const int i1 = i0 + 1 < g.cols ? i0 + 1 : g.cols - 1;
    const int j1 = j0 + 1 < g.rows ? j0 + 1 : g.rows - 1;
    const float fx = gx - static_cast<float>(i0);
    const float fy = gy - static_cast<float>(j0);
    const size_t cols = static_cast<size_t>(g.cols);
    const float* row0 = gridData_ + static_cast<size_t>(j0) * cols;
    const float* row1 = gridData_ + static_cast<size_t>(j1) * cols;
    const float top = row0[i0] + fx * (row0[i1] - row0[i0]);
    const float bottom = row1[i0] + fx * (row1[i1] - row1[i0]);
    return top + fy * (bottom - top) - g.minElevationMeters;
}

GolfTerrainSample FairwayCourseTerrain::query(float x, float z) const {
    const ChampionshipCourseBlueprint& b = blueprint_;
    // The far ocean beats every other rule and needs no ground height.
    if (b.oceanRightEdgeX && x > *b.oceanRightEdgeX + 7.5f) return {kSeaFloorMeters, GolfSurfaceLie::water};

    const float length = maxf(b.holeLengthMeters, 60.0f);
    // 0 at or behind the tee, 1 at the hole's end; at 0.5 the centre line has its full dogleg
    // bend.
    const float t = clamp01(-z / length);
    const float centreX = b.doglegCurveMeters * std::sin(t * kPi);

    float h0;
    if (gridData_) {
        h0 = gridHeight(x, z);
    } else {
        h0 = 2.4f * std::sin(0.022f * x + 0.018f * z);
        h0 += 1.15f * std::cos(0.036f * z - 0.031f * x);
        // Banks rise beside the fairway: at a width of 30 m they start 16.5 m from the centre line
        // and add 1.4 m by 26.5 m.
        h0 += maxf(0.0f, (std::fabs(x - centreX) - 0.55f * b.fairwayWidthMeters) * 0.14f);
        const float teeFalloff = z / 28.0f;
        const float teeFalloff2 = teeFalloff * teeFalloff;
        // Beyond this the exponential is exactly 0 in single precision; skip the call.
        if (!(teeFalloff2 > 104.0f)) h0 += 2.2f * std::exp(-teeFalloff2);
        h0 += 3.2f * t;
    }
    float h = h0 * elevationScale();

    if (b.oceanRightEdgeX) {
        const float edge = *b.oceanRightEdgeX;
        if (x > edge) {
            // Beyond 7.5 m the water return above has already answered, so k reaches only about
            // 0.54 here.
            const float k = minf((x - edge) / 14.0f, 1.0f);
            h = h * (1.0f - k) + kSeaFloorMeters * k;
        }
    }

    if (std::fabs(x) < 6.5f && std::fabs(z) < 7.0f) return {h, GolfSurfaceLie::tee};

    const float dx = x - b.greenCenterX;
    const float dz = z - b.greenCenterZ;
    // hypot is never below the larger leg, so a leg at or beyond the radius rules the green out.
    const float dist = std::fabs(dx) < b.greenRadiusMeters && std::fabs(dz) < b.greenRadiusMeters ? std::hypot(dx, dz)
                                                                                                    : b.greenRadiusMeters;
    // A radius of 0 never passes this test, so the division below cannot be by zero.
    if (dist < b.greenRadiusMeters) {
        const float undulation = h + 0.32f * std::sin(0.22f * dx) + 0.28f * std::cos(0.2f * dz);
        // At the centre this totals h + 0.28 + 0.55, which is 0.83 m above the base.
        return {undulation + 0.55f * (1.0f - dist / b.greenRadiusMeters), GolfSurfaceLie::green};
    }

    for (const CourseBunkerSpec& bunker : b.bunkers) {
        const float qx = (x - bunker.centerX) / maxf(bunker.radiusX, 1.0f);
        const float qz = (z - bunker.centerZ) / maxf(bunker.radiusZ, 1.0f);
        const float q = qx * qx + qz * qz;
        // The bowl is 0.95 m deep at its centre and 0 at the rim, so it meets the ground without a
        // step.
        if (q < 1.0f) return {h - 0.95f * (1.0f - q), GolfSurfaceLie::bunker};
    }

    if (z > 4.0f || z < -(length + 12.0f)) return {h, GolfSurfaceLie::rough};
    if (std::fabs(x - centreX) < b.fairwayWidthMeters / 2.0f) return {h, GolfSurfaceLie::fairway};
    return {h, GolfSurfaceLie::rough};
}

CoursePointMeters FairwayCourseTerrain::teePosition() const { return {0.0f, query(0.0f, 0.0f).height, 0.0f}; }

CoursePointMeters FairwayCourseTerrain::pinPosition() const {
    const float gx = blueprint_.greenCenterX;
    const float gz = blueprint_.greenCenterZ;
    return {gx, query(gx, gz).height, gz};
}
