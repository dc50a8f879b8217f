#pragma once
// The ground of the hole being played: height and lie for any world point (x, z), over the
// procedural ground of a hole or over an imported elevation grid.
//
// query() is pure, allocates nothing and takes no lock, so any thread may call it at any rate.
// The only mutable state is elevationScale, written by the owner (main thread) and read by
// queries on other threads (a video export); a query sees the old or the new scale.
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "DuneloftPro/course/ChampionshipCourseBlueprint.h"
#include "DuneloftPro/course/LiDARHeightGrid.h"
#include "KestruneLaunchMonitorIO/GolfSurfaceLie.h"
#include "KestruneLaunchMonitorIO/GolfTerrainSample.h"

// A world point in metres.
struct CoursePointMeters {
    float x = 0;
    float y = 0;
    float z = 0;

    // The (x, y, z) triple the flight model takes for its origin and pin.
    std::array<float, 3> toArray() const { return {x, y, z}; }
};

class FairwayCourseTerrain {
public:
    // A grid is used only with at least 2 columns and 2 rows and cols * rows elevations.
    explicit FairwayCourseTerrain(ChampionshipCourseBlueprint blueprint,
                                  std::optional<LiDARHeightGrid> lidarGrid = std::nullopt);
    // The same over a shared grid, which is not copied (an imported grid can be hundreds of MB).
    FairwayCourseTerrain(ChampionshipCourseBlueprint blueprint, std::shared_ptr<const LiDARHeightGrid> lidarGrid);

    FairwayCourseTerrain(const FairwayCourseTerrain&) = delete;
    FairwayCourseTerrain& operator=(const FairwayCourseTerrain&) = delete;

    const ChampionshipCourseBlueprint& blueprint() const { return blueprint_; }
    const std::shared_ptr<const LiDARHeightGrid>& lidarGrid() const { return lidarGrid_; }

    // Vertical exaggeration of the base ground (1.0 at creation); green shaping, bunker bowls
    // and the sea floor are not exaggerated.
    float elevationScale() const { return elevationScale_.load(std::memory_order_relaxed); }
    void setElevationScale(float scale) { elevationScale_.store(scale, std::memory_order_relaxed); }

    // Ground height in metres and lie at world (x, z). Non-finite input never reads outside the
    // grid; the height it gives then may be non-finite.
    GolfTerrainSample query(float x, float z) const;

    // (0, ground height, 0).
    CoursePointMeters teePosition() const;
    // The green centre at its ground height.
    CoursePointMeters pinPosition() const;

    // The six built-in holes; the first is the default hole.
    static const std::vector<ChampionshipCourseBlueprint>& championshipCatalog();

private:
    float gridHeight(float x, float z) const;

    ChampionshipCourseBlueprint blueprint_;
    std::shared_ptr<const LiDARHeightGrid> lidarGrid_;
    std::atomic<float> elevationScale_{1.0f};
    // Cached from lidarGrid_ when it is usable; null otherwise.
    const float* gridData_ = nullptr;
};
