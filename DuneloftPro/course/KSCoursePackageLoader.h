#pragma once
// Finds the course files named in a fixed table among the application's resources and turns
// every hole into a playable hole record. Never fails: a missing, unreadable or undecodable file
// contributes no holes, and a hole whose figures are not finite or far out of any real course's
// range is left out while the file's other holes load. Every file or hole left out (except a
// missing file) is named in the log, as a warning, with the reason.
#include <array>
#include <cstddef>
#include <functional>
#include <string>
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

// Course files larger than this are not read.
inline constexpr size_t kMaxCourseFileBytes = size_t{16} << 20;

// Why a decoded hole cannot be played ("fairway width 3e+38 m is outside 0 to 10000"), or empty
// when its figures are fine.
std::string holeProblem(const KSCourseFile::Hole& hole);

// The hole records of one decoded file under a table row. A hole with a problem (above) is left
// out and told to `refused` with its place in the file (0 = first) and the reason.
std::vector<ChampionshipCourseBlueprint> blueprintsFrom(
    const KSCourseFile& file, const CanonicalCourseFile& row,
    const std::function<void(size_t index, const std::string& reason)>& refused = {});

}  // namespace KSCoursePackageLoader
