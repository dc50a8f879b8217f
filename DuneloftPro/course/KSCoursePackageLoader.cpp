/*
 * Course files pass through four steps: find the file in the searched folders, read and parse its
 * text, decode it to a KSCourseFile, and convert each hole to a blueprint. Both catalog functions
 * feed load, which takes the table rows in order and appends what each file yields. Trouble with
 * reading, parsing or decoding costs only that file, and holeProblem screens each hole before
 * blueprintsFrom does arithmetic on it. No state is kept between calls, so each call reads the
 * files again.
 */
#include "DuneloftPro/course/KSCoursePackageLoader.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>

#include "platform/core/FileReader.h"
#include "platform/core/Log.h"
#include "platform/json/StrictJson.h"

namespace KSCoursePackageLoader {
namespace {

// How far above the executable's folder the search goes when no build root is found.
constexpr int kMaxParentLevels = 6;

bool isRegularFile(const std::filesystem::path& p) {
    // With an error code the test returns false on failure instead of throwing, so a folder that
    // cannot be searched counts as not holding the file.
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

void tellSkipped(const std::filesystem::path& file, const std::string& what) {
    Log::warning("KSCoursePackageLoader", "Course file " + file.string() + ": " + what);
}

std::vector<ChampionshipCourseBlueprint> load(const std::vector<std::filesystem::path>& folders) {
    std::vector<ChampionshipCourseBlueprint> holes;
    for (const CanonicalCourseFile& row : canonicalCourseFiles) {
        std::optional<std::filesystem::path> location;
        for (const std::filesystem::path& folder : folders) {
            // The first folder holding the file wins. If that copy turns out to be unreadable or
            // undecodable, later folders are not tried for another.
            if ((location = locateCourseFile(row.fileName, folder))) break;
        }
        // A missing file is passed over without a log line.
        if (!location) continue;
        std::string text;
        try {
            text = FileReader::read(*location, kMaxCourseFileBytes);
        } catch (const FileReader::ReadError& e) {
            tellSkipped(*location, std::string("skipped: ") + e.what());
            continue;
        }
        const std::optional<StrictJson::Value> json = StrictJson::parse(text);
        if (!json) {
            tellSkipped(*location, "skipped: it is not JSON text.");
            continue;
        }
        try {
            const KSCourseFile file = KSCourseFile::fromJson(*json);
            std::vector<ChampionshipCourseBlueprint> fileHoles =
                blueprintsFrom(file, row, [&](size_t index, const std::string& reason) {
                    // The index refers to the decoded file, not the result list, so it still finds
                    // the right hole after earlier ones were left out.
                    const KSCourseFile::Hole& h = file.holes[index];
                    tellSkipped(*location, "hole " + std::to_string(h.holeNumber) + " (" + h.name + ") left out: " + reason + ".");
                });
            // Holes are added only once the whole file has been converted, so a decode error adds
            // none of them.
            holes.insert(holes.end(), std::make_move_iterator(fileHoles.begin()), std::make_move_iterator(fileHoles.end()));
        } catch (const StrictJson::JsonDecodeError& e) {
            tellSkipped(*location, std::string("skipped: ") + e.what());
        }
    }
    return holes;
}

}  // namespace

std::vector<std::filesystem::path> resourceFolders() {
    std::vector<std::filesystem::path> folders;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without the executable's path there is nowhere to start, and the empty list makes the
    // catalog empty too.
    if (ec || exe.empty()) return folders;
    std::filesystem::path folder = exe.parent_path();
    // Level 0 is the executable's own folder, so at most seven folders are listed. They need not
    // exist; locateCourseFile tests for the file itself.
    for (int level = 0; level <= kMaxParentLevels; ++level) {
        folders.push_back(folder / "resources" / "Courses");
        // The folder is added before this test, so the build root's own resources are searched
        // too.
        if (std::filesystem::exists(folder / "CMakeCache.txt", ec)) break;  // the build root
        // The parent of the root is the root itself, so going on would list the same folder again.
        if (!folder.has_relative_path()) break;                              // the file-system root
        folder = folder.parent_path();
    }
    return folders;
}

std::optional<std::filesystem::path> locateCourseFile(std::string_view fileName, const std::filesystem::path& coursesFolder) {
    // Only a plain file name names a course file: nothing outside the folder is opened.
    const std::filesystem::path name(fileName);
    // A name with a directory part differs from its own filename() and is refused, as "a/b" is.
    // "." and ".." equal theirs, so they are tested separately.
    if (fileName.empty() || name != name.filename() || name == "." || name == "..") return std::nullopt;
    std::filesystem::path candidate = coursesFolder / name;
    if (isRegularFile(candidate)) return candidate;
    return std::nullopt;
}

std::optional<std::filesystem::path> locateCourseFile(std::string_view fileName) {
    for (const std::filesystem::path& folder : resourceFolders()) {
        if (auto found = locateCourseFile(fileName, folder)) return found;
    }
    return std::nullopt;
}

std::vector<ChampionshipCourseBlueprint> loadBundled18HoleChampionshipCatalog() { return load(resourceFolders()); }

std::vector<ChampionshipCourseBlueprint> loadBundled18HoleChampionshipCatalog(const std::filesystem::path& coursesFolder) {
    // The braces make a one-folder list, so the resource folders are not searched as a fallback.
    return load({coursesFolder});
}

namespace {

// Far beyond any real hole, yet small enough that lengths, areas and yards stay finite.
constexpr double kMaxCoordinateMeters = 100'000.0;
constexpr double kMaxSizeMeters = 10'000.0;
constexpr double kMaxWindMps = 150.0;
constexpr double kMaxStimpFeet = 30.0;

std::string outside(const std::string& what, double value, const char* unit, double lo, double hi) {
    char text[160];
    // snprintf cuts the text to 159 characters and its terminator, so a long label shortens the
    // message rather than overrunning the buffer.
    std::snprintf(text, sizeof text, "%s %g%s is outside %g to %g", what.c_str(), value, unit, lo, hi);
    return text;
}

// The first figure outside [lo, hi] (NaN included), or empty.
struct RangeCheck {
    std::string problem;
    void operator()(const std::string& what, double value, const char* unit, double lo, double hi) {
        // Once a problem is set, later checks leave it alone. The test is written as "not inside"
        // because every comparison with NaN is false, which makes NaN fail here.
        if (problem.empty() && !(value >= lo && value <= hi)) problem = outside(what, value, unit, lo, hi);
    }
    void operator()(const std::string& what, const std::optional<float>& v, const char* unit, double lo, double hi) {
        // An absent figure passes, since blueprintsFrom has a default for it. The dereferenced
        // value selects the double overload, so this does not call itself.
        if (v) (*this)(what, *v, unit, lo, hi);
    }
    void operator()(const std::string& what, const std::optional<double>& v, const char* unit, double lo, double hi) {
        if (v) (*this)(what, *v, unit, lo, hi);
    }
};

}  // namespace

std::string holeProblem(const KSCourseFile::Hole& hole) {
    RangeCheck check;
    const double c = kMaxCoordinateMeters, s = kMaxSizeMeters;
    check("tee x", hole.teeX, " m", -c, c);
    check("tee z", hole.teeZ, " m", -c, c);
    check("green centre x", hole.greenCenterX, " m", -c, c);
    check("green centre z", hole.greenCenterZ, " m", -c, c);
    check("green radius x", hole.greenRadiusX, " m", 0, s);
    check("green radius z", hole.greenRadiusZ, " m", 0, s);
    check("ocean coast offset", hole.oceanCoastOffsetX, " m", -c, c);
    check("base wind speed", hole.baseWindSpeedMps, " m/s", 0, kMaxWindMps);
    check("stimpmeter", hole.stimpmeterFeet, " ft", 0, kMaxStimpFeet);
    for (size_t i = 0; i < hole.bunkers.size(); ++i) {
        const KSCourseFile::Bunker& b = hole.bunkers[i];
        // Messages count bunkers from 1, while `refused` receives hole indexes from 0.
        const std::string name = "bunker " + std::to_string(i + 1);
        check(name + " centre x", b.centerX, " m", -c, c);
        check(name + " centre z", b.centerZ, " m", -c, c);
        check(name + " radius x", b.radiusX, " m", 0, s);
        check(name + " radius z", b.radiusZ, " m", 0, s);
    }
    for (size_t i = 0; i < hole.fairwayWaypoints.size(); ++i) {
        const KSCourseFile::FairwayWaypoint& w = hole.fairwayWaypoints[i];
        const std::string name = "fairway waypoint " + std::to_string(i + 1);
        check(name + " x", w.x, " m", -c, c);
        // Only a waypoint's x and width are checked, the two figures blueprintsFrom uses.
        check(name + " width", w.widthM, " m", 0, s);
    }
    return check.problem;
}

std::vector<ChampionshipCourseBlueprint> blueprintsFrom(const KSCourseFile& file, const CanonicalCourseFile& row,
                                                        const std::function<void(size_t, const std::string&)>& refused) {
    std::vector<ChampionshipCourseBlueprint> holes;
    holes.reserve(file.holes.size());
    for (size_t index = 0; index < file.holes.size(); ++index) {
        const KSCourseFile::Hole& hole = file.holes[index];
        if (std::string problem = holeProblem(hole); !problem.empty()) {
            // `refused` is empty by default, and calling an empty std::function would throw.
            if (refused) refused(index, problem);
            continue;
        }
        ChampionshipCourseBlueprint b;
        const std::string number = std::to_string(hole.holeNumber);
        // Hole 3 of course "links" gets the id "links-h3", so ids within a file are only as
        // distinct as its hole numbers.
        b.id = file.courseID + "-h" + number;
        b.name = file.displayName + " #" + number + ": " + hole.name;
        b.location = std::string(row.location);
        b.theme = row.theme;
        b.par = hole.par;

        const float distance = std::hypot(hole.greenCenterX - hole.teeX.value_or(0.0f), hole.greenCenterZ - hole.teeZ.value_or(0.0f));
        // The straight tee-to-green distance is raised to at least 110 m. A green at (90, -120)
        // with no tee gives 150 m and 164 yards; one 80 m away gives 110 m and 120 yards, since
        // the yardage follows the raised length.
        b.holeLengthMeters = distance > 110.0f ? distance : 110.0f;
        const float yards = std::round(b.holeLengthMeters * 1.09361f);
        // A length beyond any yardage (coordinates near the float range) is no playable hole.
        if (!(yards < 2147483647.0f)) continue;
        // The bound above must come first, because converting a float beyond the int32_t range is
        // undefined.
        b.yardage = static_cast<int32_t>(yards);

        float width = 34.0f;
        if (!hole.fairwayWaypoints.empty()) {
            float sum = 0.0f;
            for (const KSCourseFile::FairwayWaypoint& w : hole.fairwayWaypoints) sum += w.widthM;
            // The plain mean of the widths is then held to at least 24 m: 20 and 30 give 25, while
            // 20 and 22 give 21 and so 24. Without waypoints the width is 34 m.
            width = sum / static_cast<float>(hole.fairwayWaypoints.size());
        }
        b.fairwayWidthMeters = width > 24.0f ? width : 24.0f;
        // Three waypoints use index 1 and four use index 2, the later of the middle pair. Fewer
        // than three count as a straight hole.
        b.doglegCurveMeters = hole.fairwayWaypoints.size() >= 3 ? hole.fairwayWaypoints[hole.fairwayWaypoints.size() / 2].x : 0.0f;

        if (hole.oceanCoastOffsetX) {
            const float offset = *hole.oceanCoastOffsetX;
            // The terrain has only a right-hand ocean: a left coast becomes a right edge as far away.
            if (hole.oceanOnLeft.value_or(false)) {
                b.oceanRightEdgeX = std::fabs(offset);
            } else if (offset > 0.0f) {
                // A right-hand coast at zero or a negative offset sets no ocean edge.
                b.oceanRightEdgeX = offset;
            }
        }

        b.greenCenterX = hole.greenCenterX;
        b.greenCenterZ = hole.greenCenterZ;
        // The green becomes a circle of the mean radius, a missing radius counting as 15 m: 20 and
        // none give 17.5. The result is at least 12 m.
        const float radius = (hole.greenRadiusX.value_or(15.0f) + hole.greenRadiusZ.value_or(15.0f)) / 2.0f;
        b.greenRadiusMeters = radius > 12.0f ? radius : 12.0f;

        b.bunkers.reserve(hole.bunkers.size());
        for (const KSCourseFile::Bunker& bunker : hole.bunkers) {
            b.bunkers.push_back({bunker.centerX, bunker.centerZ, bunker.radiusX, bunker.radiusZ});
        }
        // Metres per second become miles per hour, rounded to one decimal: 5 m/s is 11.1847,
        // stored as 11.2. The default of 8.9 equals 4 m/s.
        b.defaultWindMPH = hole.baseWindSpeedMps ? std::round(*hole.baseWindSpeedMps * 2.23694 * 10.0) / 10.0 : 8.9;
        b.defaultStimp = hole.stimpmeterFeet.value_or(11.5);
        holes.push_back(std::move(b));
    }
    return holes;
}

}  // namespace KSCoursePackageLoader
