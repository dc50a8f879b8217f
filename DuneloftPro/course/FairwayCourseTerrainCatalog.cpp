// The six built-in holes.
#include "DuneloftPro/course/FairwayCourseTerrain.h"

// The function returns one fixed list of holes, built on the first call and shared by every later
// caller as a const reference. Rows are filled by position, so the values must follow the member
// order of ChampionshipCourseBlueprint. Lengths are in metres beside a yardage: 368 yards is about
// 336.5 m, stored as 336. Greens lie toward negative z, and std::nullopt marks a hole with no
// ocean edge.
const std::vector<ChampionshipCourseBlueprint>& FairwayCourseTerrain::championshipCatalog() {
    // A function-local static is initialised once, even when threads make the first call together,
    // and lives until the program ends, so references to its rows stay valid.
    static const std::vector<ChampionshipCourseBlueprint> catalog = {
        {"pebble-cliff-7", "Pebble Cliff #7", "Monterey Peninsula", 4, 368, CourseTheme::coastalCliff,
         336.0f, 36.0f, -14.0f, 30.0f, -6.0f, -332.0f, 16.5f,
         {{-22.0f, -215.0f, 7.5f, 12.0f}, {10.0f, -315.0f, 8.0f, 6.5f}, {-22.0f, -334.0f, 6.5f, 9.0f}},
         8.5, 11.5},
        {"cypress-ocean-16", "Cypress Overlook #16", "Pacific Coast", 3, 194, CourseTheme::coastalCliff,
         177.0f, 28.0f, 4.0f, 24.0f, 2.0f, -175.0f, 15.0f,
         {{-14.0f, -168.0f, 7.0f, 9.0f}, {14.0f, -185.0f, 6.5f, 7.5f}},
         11.0, 12.0},
        {"red-rock-canyon-12", "Red Rock Canyon #12", "Sedona Highlands", 5, 512, CourseTheme::desertCanyon,
         468.0f, 40.0f, 22.0f, std::nullopt, 12.0f, -464.0f, 18.0f,
         {{28.0f, -255.0f, 9.0f, 14.0f}, {-6.0f, -445.0f, 8.5f, 7.5f}},
         6.0, 11.0},
        {"st-andrews-dunes-14", "Highland Links #14", "Fife Coast, Scotland", 4, 396, CourseTheme::highlandLinks,
         362.0f, 44.0f, -10.0f, std::nullopt, -8.0f, -358.0f, 19.0f,
         {{-6.0f, -240.0f, 6.0f, 5.5f}, {11.0f, -340.0f, 7.0f, 6.0f}},
         14.5, 10.5},
        {"augusta-pine-13", "Pine Sanctuary #13", "Georgia Pines", 4, 382, CourseTheme::pineParkland,
         349.0f, 38.0f, -18.0f, std::nullopt, -12.0f, -345.0f, 17.0f,
         {{-28.0f, -335.0f, 8.5f, 8.0f}, {6.0f, -352.0f, 7.5f, 8.5f}},
         5.5, 13.0},
        // The range keeps its green short of its length.
        {"neon-night-range", "Neon Tour Driving Range", "Night Practice Stadium", 4, 340, CourseTheme::neonNight,
         310.0f, 54.0f, 0.0f, std::nullopt, 0.0f, -260.0f, 18.0f,
         {{-22.0f, -150.0f, 7.5f, 7.5f}, {22.0f, -210.0f, 7.5f, 7.5f}},
         2.0, 11.0},
    };
    return catalog;
}
