#pragma once
// Finds the course files named in a fixed table among the application's resources and turns
// every hole into a playable hole record. Never fails: a missing, unreadable or undecodable file
// contributes no holes.
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "DuneloftPro/course/ChampionshipCourseBlueprint.h"
#include "DuneloftPro/course/CourseTheme.h"
#include "DuneloftPro/course/KSCourseFile.h"

namespace KSCoursePackageLoader {

struct CanonicalCourseFile {
    std::string_view fileName;
    CourseTheme theme;
    std::string_view location;
};

// The files the loader reads, in this order.
inline constexpr std::array<CanonicalCourseFile, 2> canonicalCourseFiles = {{
    {"PacificLinks9HoleChampionship.kscourse.json", CourseTheme::coastalCliff, "Monterey Coast \u00B7 9 Holes"},
    {"RoyalGlenScottishHighlands9Hole.kscourse.json", CourseTheme::highlandLinks, "Scottish Highlands \u00B7 9 Holes"},
}};

// The folders searched for course files, in order: "resources/Courses" in the executable's
// folder, then in each parent folder up to the build root (the folder holding CMakeCache.txt).
std::vector<std::filesystem::path> resourceFolders();

// The first existing regular file `fileName` in resourceFolders(); absent when there is none.
std::optional<std::filesystem::path> locateCourseFile(std::string_view fileName);
// `fileName` inside `coursesFolder` when it exists as a regular file.
std::optional<std::filesystem::path> locateCourseFile(std::string_view fileName, const std::filesystem::path& coursesFolder);

// Every hole of every readable table file found among the resources, files in table order,
// holes in file order.
std::vector<ChampionshipCourseBlueprint> loadBundled18HoleChampionshipCatalog();
// The same, reading the table's files from `coursesFolder`.
std::vector<ChampionshipCourseBlueprint> loadBundled18HoleChampionshipCatalog(const std::filesystem::path& coursesFolder);

// The hole records of one decoded file under a table row. A hole whose length does not fit a
// yardage is left out.
std::vector<ChampionshipCourseBlueprint> blueprintsFrom(const KSCourseFile& file, const CanonicalCourseFile& row);

}  // namespace KSCoursePackageLoader
