/*
 * Checks how course files become playable blueprints, at two levels. Some tests build KSCourseFile
 * objects in memory and call blueprintsFrom, so their tables show one conversion rule at a time:
 * length, fairway, coast, green, wind. Others put real files in a folder and call
 * loadBundled18HoleChampionshipCatalog, which takes the files in the order of canonicalCourseFiles
 * and skips those it cannot use. Theme and location come from the table's row and the hole's own
 * figures from the file, which is why the same text can be loaded under either name.
 */
#include "DuneloftPro/course/KSCoursePackageLoader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <fstream>
#include <iterator>

#include "DuneloftPro/course/FairwayCourseTerrain.h"
#include "tests/course/TempFolder.h"

namespace fs = std::filesystem;
using KSCoursePackageLoader::canonicalCourseFiles;

namespace {

const fs::path kSourceCourses = fs::path(DUNE_SOURCE_DIR) / "resources" / "Courses";
const fs::path kFixtures = fs::path(DUNE_SOURCE_DIR) / "tests" / "course" / "fixtures" / "course-files";
// The table's order is the order of the loaded holes, so kPacific is the first slot and kGlen the
// second throughout.
const std::string kPacific(canonicalCourseFiles[0].fileName);
const std::string kGlen(canonicalCourseFiles[1].fileName);

// A valid hole 300 m straight out with its optional figures left unset, so a test sees the
// defaults for whatever it does not set.
KSCourseFile::Hole baseHole() {
    KSCourseFile::Hole h;
    h.holeNumber = 3;
    h.name = "Test";
    h.par = 4;
    h.greenCenterX = 0;
    h.greenCenterZ = -300;
    return h;
}

// Wraps the hole in a one-hole course under the first row. If the hole is refused, the EXPECT
// reports it and an empty blueprint comes back, so the caller's checks fail without indexing an
// empty list.
ChampionshipCourseBlueprint convert(const KSCourseFile::Hole& hole) {
    KSCourseFile file;
    file.courseID = "c";
    file.displayName = "Course";
    file.holes = {hole};
    const auto holes = KSCoursePackageLoader::blueprintsFrom(file, canonicalCourseFiles[0]);
    EXPECT_EQ(holes.size(), 1u);
    return holes.empty() ? ChampionshipCourseBlueprint{} : holes[0];
}

std::vector<KSCourseFile::FairwayWaypoint> waypoints(std::initializer_list<std::pair<float, float>> xAndWidth) {
    std::vector<KSCourseFile::FairwayWaypoint> out;
    // The size before the push spaces the points 10 m apart down the hole: z is 0, then -10, then
    // -20.
    for (auto [x, w] : xAndWidth) out.push_back({x, -10.0f * static_cast<float>(out.size()), w, 0.0f});
    return out;
}

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(KSCoursePackageLoader, LengthYardageAndGreenOfAHole) {
    struct Case { const char* label; std::optional<float> teeX, teeZ; float greenX, greenZ; float length; int yardage; };
    // Length is the straight distance from tee to green, with a missing tee coordinate taken as 0
    // and a minimum of 110 m. With the tee off the origin, 120 across and 160 out give 200 m.
    // Yards are metres times about 1.0936, rounded: 200 m is 218.7, so 219; 350 m is 382.8, so
    // 383.
    const Case cases[] = {
        {"green 80 m out", 0.0f, 0.0f, 0, -80, 110, 120},
        {"tee keys missing", std::nullopt, std::nullopt, 0, -200, 200, 219},
        {"tee off the origin", -60.0f, 0.0f, 60, -160, 200, 219},
        {"tee x only", 5.0f, std::nullopt, 5, -350, 350, 383},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        KSCourseFile::Hole h = baseHole();
        h.teeX = c.teeX;
        h.teeZ = c.teeZ;
        h.greenCenterX = c.greenX;
        h.greenCenterZ = c.greenZ;
        const ChampionshipCourseBlueprint b = convert(h);
        EXPECT_FLOAT_EQ(b.holeLengthMeters, c.length);
        EXPECT_EQ(b.yardage, c.yardage);
        EXPECT_EQ(b.greenCenterX, c.greenX);  // unchanged: the tee is always the origin
        EXPECT_EQ(b.greenCenterZ, c.greenZ);
    }
}

TEST(KSCoursePackageLoader, FairwayFromWaypoints) {
    struct Case { const char* label; std::vector<KSCourseFile::FairwayWaypoint> points; float width; float dogleg; };
    // Width is the mean of the waypoint widths with a floor of 24 and a default of 34: (20 + 22) /
    // 2 = 21 becomes 24, and (30 + 36 + 30) / 3 = 32. From three points on, the expected dogleg is
    // the x at index n / 2, so index 1 of three and index 2 of four or five; in these lists that
    // is also the widest swing. Two points give no bend.
    const Case cases[] = {
        {"none", {}, 34, 0},
        {"two, narrow", waypoints({{5, 20}, {9, 22}}), 24, 0},
        {"three", waypoints({{1, 30}, {-6, 36}, {4, 30}}), 32, -6},
        {"five", waypoints({{0, 30}, {2, 30}, {11, 40}, {3, 30}, {1, 30}}), 32, 11},
        {"four", waypoints({{0, 26}, {2, 26}, {-8, 26}, {3, 26}}), 26, -8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        KSCourseFile::Hole h = baseHole();
        h.fairwayWaypoints = c.points;
        const ChampionshipCourseBlueprint b = convert(h);
        EXPECT_FLOAT_EQ(b.fairwayWidthMeters, c.width);
        EXPECT_EQ(b.doglegCurveMeters, c.dogleg);
    }
}

TEST(KSCoursePackageLoader, OceanEdgeGreenRadiusWindAndStimp) {
    struct Ocean { std::optional<float> offset; std::optional<bool> left; std::optional<float> edge; };
    // A positive offset is the edge whatever the flag says. A negative one counts when oceanOnLeft
    // is true and is mirrored, -30 to 30, because the blueprint's edge is a right-hand one. Zero,
    // or no offset, means no ocean.
    const Ocean oceans[] = {
        {-30.0f, true, 30.0f},   {-30.0f, false, std::nullopt}, {-30.0f, std::nullopt, std::nullopt},
        {25.0f, std::nullopt, 25.0f}, {25.0f, true, 25.0f}, {0.0f, false, std::nullopt},
        {std::nullopt, true, std::nullopt},
    };
    for (const Ocean& o : oceans) {
        KSCourseFile::Hole h = baseHole();
        h.oceanCoastOffsetX = o.offset;
        h.oceanOnLeft = o.left;
        EXPECT_EQ(convert(h).oceanRightEdgeX, o.edge) << o.offset.value_or(-1) << " " << o.left.value_or(false);
    }

    struct Radius { std::optional<float> x, z; float radius; };
    // With both axes given the radius is their mean, (20 + 16) / 2 = 18 and (14 + 11) / 2 = 12.5.
    // With neither it is 15, and an x of 8 alone comes out at 12.
    for (const Radius& r : {Radius{8.0f, std::nullopt, 12}, Radius{std::nullopt, std::nullopt, 15}, Radius{20.0f, 16.0f, 18},
                            Radius{14.0f, 11.0f, 12.5f}}) {
        KSCourseFile::Hole h = baseHole();
        h.greenRadiusX = r.x;
        h.greenRadiusZ = r.z;
        EXPECT_FLOAT_EQ(convert(h).greenRadiusMeters, r.radius);
    }

    struct Wind { std::optional<double> mps; double mph; };
    // Miles per hour are metres per second times about 2.237, rounded to one decimal: 6.8 gives
    // 15.21, so 15.2. A missing speed gives the same 8.9 as 4 m/s, while an explicit 0 stays calm
    // and is not replaced.
    for (const Wind& w : {Wind{4.0, 8.9}, Wind{std::nullopt, 8.9}, Wind{10.0, 22.4}, Wind{0.0, 0.0}, Wind{6.8, 15.2}}) {
        KSCourseFile::Hole h = baseHole();
        h.baseWindSpeedMps = w.mps;
        EXPECT_DOUBLE_EQ(convert(h).defaultWindMPH, w.mph);
    }

    KSCourseFile::Hole h = baseHole();
    EXPECT_EQ(convert(h).defaultStimp, 11.5);
    h.stimpmeterFeet = 9.25;
    EXPECT_EQ(convert(h).defaultStimp, 9.25);
}

TEST(KSCoursePackageLoader, IdsNamesAndTheRowsThemeAndLocation) {
    KSCourseFile file;
    file.courseID = "royal-glen";
    file.displayName = "Royal Glen";
    KSCourseFile::Hole twelve = baseHole();
    twelve.holeNumber = 12;
    twelve.name = "Burnside";
    twelve.bunkers = {{-3, -100, 4, 5, 1.0f, {}, {}}, {6, -150, 3, 3, {}, {}, {}}};
    KSCourseFile::Hole seven = twelve;
    seven.holeNumber = 7;
    seven.name = "Cairn";
    // A length beyond any yardage is no playable hole.
    KSCourseFile::Hole absurd = twelve;
    absurd.greenCenterX = 3e38f;
    absurd.greenCenterZ = -3e38f;
    // The refused hole sits between two good ones, and 12 comes before 7: the result keeps the
    // file's order and closes the gap.
    file.holes = {twelve, absurd, seven};
    const auto holes = KSCoursePackageLoader::blueprintsFrom(file, canonicalCourseFiles[1]);
    ASSERT_EQ(holes.size(), 2u);
    EXPECT_EQ(holes[0].id, "royal-glen-h12");
    EXPECT_EQ(holes[0].name, "Royal Glen #12: Burnside");
    EXPECT_EQ(holes[0].location, "Scottish Highlands \u00B7 9 Holes");
    EXPECT_EQ(holes[0].theme, CourseTheme::highlandLinks);
    EXPECT_EQ(holes[0].bunkers, (std::vector<CourseBunkerSpec>{{-3, -100, 4, 5}, {6, -150, 3, 3}}));
    EXPECT_EQ(holes[1].id, "royal-glen-h7");
}

TEST(KSCoursePackageLoader, LoadsBothResourceCoursesInTableOrder) {
    const auto holes = KSCoursePackageLoader::loadBundled18HoleChampionshipCatalog(kSourceCourses);
    ASSERT_EQ(holes.size(), 18u);
    int parTotal[2] = {0, 0};
    for (size_t i = 0; i < holes.size(); ++i) {
        const ChampionshipCourseBlueprint& b = holes[i];
        SCOPED_TRACE(b.id);
        const bool pacific = i < 9;
        // The nines follow one another, so index 9 is royal-glen-h1 and index 17 is royal-glen-h9.
        EXPECT_EQ(b.id, (pacific ? "pacific-links-h" : "royal-glen-h") + std::to_string(i % 9 + 1));
        EXPECT_EQ(b.location, pacific ? "Monterey Coast \u00B7 9 Holes" : "Scottish Highlands \u00B7 9 Holes");
        EXPECT_EQ(b.theme, pacific ? CourseTheme::coastalCliff : CourseTheme::highlandLinks);
        parTotal[pacific ? 0 : 1] += b.par;
        // Realistic lengths for the par.
        const int minYards = b.par == 3 ? 120 : b.par == 4 ? 300 : 470;
        const int maxYards = b.par == 3 ? 240 : b.par == 4 ? 480 : 620;
        EXPECT_GE(b.yardage, minYards);
        EXPECT_LE(b.yardage, maxYards);
        // These two bounds are the least the conversion gives, so smaller figures in a file would
        // be raised to them and not show up here.
        EXPECT_GE(b.fairwayWidthMeters, 24.0f);
        EXPECT_GE(b.greenRadiusMeters, 12.0f);
        EXPECT_FALSE(b.bunkers.empty());
        EXPECT_GT(b.defaultWindMPH, 0.0);
        // Playable: the tee is the tee, the pin lies on the green, above the water.
        FairwayCourseTerrain terrain(b);
        EXPECT_EQ(terrain.query(0, 0).lie, GolfSurfaceLie::tee);
        EXPECT_EQ(terrain.query(b.greenCenterX, b.greenCenterZ).lie, GolfSurfaceLie::green);
        // Water lies toward larger x, so the green's right-hand rim has to end before the edge for
        // the whole green to stay dry.
        if (b.oceanRightEdgeX) {
            EXPECT_LT(b.greenCenterX + b.greenRadiusMeters, *b.oceanRightEdgeX);
        }
    }
    EXPECT_EQ(parTotal[0], 36);
    EXPECT_EQ(parTotal[1], 36);
}

TEST(KSCoursePackageLoader, FindsTheResourcesBesideTheExecutable) {
    // The build copies the course files into the build tree above this test's folder.
    const auto found = KSCoursePackageLoader::locateCourseFile(kPacific);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->filename(), kPacific);
    EXPECT_EQ(found->parent_path().filename(), "Courses");
    // With no folder given, the loader searches for itself and finds the build's copies. Equality
    // with the source folder also fails when those copies are out of date.
    EXPECT_EQ(KSCoursePackageLoader::loadBundled18HoleChampionshipCatalog(),
              KSCoursePackageLoader::loadBundled18HoleChampionshipCatalog(kSourceCourses));
    EXPECT_FALSE(KSCoursePackageLoader::locateCourseFile("NoSuchCourse.kscourse.json"));
}

TEST(KSCoursePackageLoader, UnreadableFilesAreSkippedWhileTheOtherLoads) {
    const char* badFixtures[] = {
        "missing-display-name.kscourse.json", "wrong-type-par.kscourse.json", "fractional-hole-number.kscourse.json",
        "missing-waypoints.kscourse.json", "bunker-missing-radius.kscourse.json", "contour-missing-height.kscourse.json",
        "wrong-type-flag.kscourse.json", "null-required-name.kscourse.json", "holes-not-an-array.kscourse.json",
        "float-out-of-range.kscourse.json", "truncated.kscourse.json", "no-holes.kscourse.json",
    };
    const std::string good = readText(kFixtures / "good-small.kscourse.json");
    ASSERT_FALSE(good.empty());
    for (const char* bad : badFixtures) {
        SCOPED_TRACE(bad);
        const std::string badText = readText(kFixtures / bad);
        // Empty text is no valid course either, so without this check a missing fixture would pass
        // unnoticed as a refused one.
        ASSERT_FALSE(badText.empty());
        // Swaps the two slots, so a bad file is met both before and after the good one. The theme
        // of the surviving holes shows which row they were loaded under.
        for (int badFirst = 0; badFirst < 2; ++badFirst) {
            TempFolder folder;
            folder.write(badFirst ? kPacific : kGlen, badText);
            folder.write(badFirst ? kGlen : kPacific, good);
            const auto holes = KSCoursePackageLoader::loadBundled18HoleChampionshipCatalog(folder.path());
            ASSERT_EQ(holes.size(), 2u);
            EXPECT_EQ(holes[0].id, "fixture-glen-h1");
            EXPECT_EQ(holes[1].id, "fixture-glen-h12");
            EXPECT_EQ(holes[0].theme, badFirst ? CourseTheme::highlandLinks : CourseTheme::coastalCliff);
        }
    }
}

TEST(KSCoursePackageLoader, GoodFixtureWithOptionalKeysMissingOrNull) {
    TempFolder folder;
    folder.write(kGlen, readText(kFixtures / "good-small.kscourse.json"));
    // The same text under both names gives its two holes twice, differing in what the rows supply.
    folder.write(kPacific, readText(kFixtures / "good-small.kscourse.json"));
    const auto holes = KSCoursePackageLoader::loadBundled18HoleChampionshipCatalog(folder.path());
    ASSERT_EQ(holes.size(), 4u);
    EXPECT_EQ(holes[0].location, "Monterey Coast \u00B7 9 Holes");
    EXPECT_EQ(holes[2].location, "Scottish Highlands \u00B7 9 Holes");

    const ChampionshipCourseBlueprint& shortOne = holes[0];
    EXPECT_EQ(shortOne.name, "Fixture Glen #1: Short One");
    EXPECT_EQ(shortOne.par, 3);
    // Held at the 110 m minimum; the fairway, green, wind and stimp figures below are the defaults
    // for keys that are missing or null.
    EXPECT_EQ(shortOne.holeLengthMeters, 110.0f);
    EXPECT_EQ(shortOne.yardage, 120);
    EXPECT_EQ(shortOne.fairwayWidthMeters, 34.0f);
    EXPECT_EQ(shortOne.greenRadiusMeters, 15.0f);
    EXPECT_FALSE(shortOne.oceanRightEdgeX);
    EXPECT_EQ(shortOne.defaultWindMPH, 8.9);
    EXPECT_EQ(shortOne.defaultStimp, 11.5);

    const ChampionshipCourseBlueprint& burnside = holes[1];
    EXPECT_EQ(burnside.name, "Fixture Glen #12: Burnside");
    // 10.5 across and 350 out make 350.16 m, which is 382.9 yards, so 383.
    EXPECT_NEAR(burnside.holeLengthMeters, std::hypot(10.5f, 350.0f), 1e-3f);
    EXPECT_EQ(burnside.yardage, 383);
    EXPECT_FLOAT_EQ(burnside.fairwayWidthMeters, 24.4f);
    EXPECT_EQ(burnside.doglegCurveMeters, -7.5f);
    EXPECT_EQ(burnside.oceanRightEdgeX, 30.0f);
    EXPECT_EQ(burnside.greenRadiusMeters, 12.0f);
    EXPECT_EQ(burnside.defaultWindMPH, 8.9);
    EXPECT_EQ(burnside.defaultStimp, 9.5);
    EXPECT_EQ(burnside.bunkers.size(), 2u);
}

TEST(KSCoursePackageLoader, MissingFilesFoldersAndNamesOutsideTheFolder) {
    TempFolder folder;
    EXPECT_TRUE(KSCoursePackageLoader::loadBundled18HoleChampionshipCatalog(folder.path()).empty());
    EXPECT_TRUE(KSCoursePackageLoader::loadBundled18HoleChampionshipCatalog(folder.path() / "absent").empty());
    fs::create_directory(folder.path() / kPacific);  // a folder under the file's name is no file
    folder.write(kGlen, readText(kFixtures / "good-small.kscourse.json"));
    EXPECT_EQ(KSCoursePackageLoader::loadBundled18HoleChampionshipCatalog(folder.path()).size(), 2u);
    EXPECT_FALSE(KSCoursePackageLoader::locateCourseFile(kPacific, folder.path()));
    EXPECT_TRUE(KSCoursePackageLoader::locateCourseFile(kGlen, folder.path()));

    folder.write("inner/x.kscourse.json", "{}");
    for (const char* name : {"../x.kscourse.json", "inner/x.kscourse.json", "", ".", ".."}) {
        EXPECT_FALSE(KSCoursePackageLoader::locateCourseFile(name, folder.path() / "inner")) << name;
    }
}

// Figures no real hole has are refused with the hole alone, named with its file on stderr; the
// file's other holes load.
TEST(KSCoursePackageLoader, HolesWithAbsurdFiguresAreRefusedAlone) {
    // damage edits one valid hole; reason is the start of the expected message, including the
    // figure that was refused.
    struct Case {
        const char* what;
        std::function<void(KSCourseFile::Hole&)> damage;
        const char* reason;
    };
    // Lengths, positions and speeds are range-checked, so overflow-sized, negative and NaN figures
    // are all refused. Bunkers and waypoints count from 1 in the messages.
    const Case cases[] = {
        {"fairway width", [](auto& h) { h.fairwayWaypoints = waypoints({{0, 3e38f}}); }, "fairway waypoint 1 width 3e+38 m"},
        {"wind", [](auto& h) { h.baseWindSpeedMps = 1e308; }, "base wind speed 1e+308 m/s"},
        {"negative wind", [](auto& h) { h.baseWindSpeedMps = -4; }, "base wind speed -4 m/s"},
        {"green far away", [](auto& h) { h.greenCenterZ = -1e30f; }, "green centre z -1e+30 m"},
        {"tee", [](auto& h) { h.teeX = 2e5f; }, "tee x 200000 m"},
        {"bunker radius", [](auto& h) { h.bunkers = {{0, -100, -5, 5, {}, {}, {}}}; }, "bunker 1 radius x -5 m"},
        {"stimp", [](auto& h) { h.stimpmeterFeet = 1e9; }, "stimpmeter 1e+09 ft"},
        {"not a number", [](auto& h) { h.greenRadiusX = std::nanf(""); }, "green radius x nan m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KSCourseFile file;
        file.courseID = "c";
        file.displayName = "Course";
        file.holes = {baseHole(), baseHole(), baseHole()};
        // The first two holes share number 3, so c-h4 at the end proves that the last hole
        // survived its damaged neighbour.
        file.holes[2].holeNumber = 4;
        c.damage(file.holes[1]);
        std::vector<std::pair<size_t, std::string>> refused;
        // The callback receives the hole's index in file.holes, counted from 0, and the reason;
        // the damaged hole is therefore 1.
        const auto holes = KSCoursePackageLoader::blueprintsFrom(
            file, canonicalCourseFiles[0], [&](size_t i, const std::string& why) { refused.emplace_back(i, why); });
        ASSERT_EQ(holes.size(), 2u);
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].first, 1u);
        EXPECT_EQ(refused[0].second.rfind(c.reason, 0), 0u) << refused[0].second;
        EXPECT_EQ(holes[1].id, "c-h4");
    }
    // Ordinary figures pass.
    EXPECT_EQ(KSCoursePackageLoader::holeProblem(baseHole()), "");

    // From a file: stderr names the file and the hole.
    TempFolder folder;
    folder.write(kGlen, readText(kFixtures / "absurd-hole.kscourse.json"));
    // gtest allows one stderr capture at a time, so each capture is closed right after the load it
    // watches.
    testing::internal::CaptureStderr();
    const auto holes = KSCoursePackageLoader::loadBundled18HoleChampionshipCatalog(folder.path());
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(holes.size(), 2u);
    EXPECT_EQ(holes[0].id, "fixture-glen-h1");
    EXPECT_EQ(holes[1].id, "fixture-glen-h12");
    EXPECT_NE(said.find((folder.path() / kGlen).string()), std::string::npos) << said;
    EXPECT_NE(said.find("hole 2 (Wide Open) left out: fairway waypoint 1 width 3e+38 m"), std::string::npos) << said;
}

// A file that is skipped whole is named on stderr too; a missing one is not (having neither file
// is normal).
TEST(KSCoursePackageLoader, SkippedFilesAreNamedOnStderr) {
    TempFolder folder;
    folder.write(kGlen, readText(kFixtures / "missing-display-name.kscourse.json"));
    // Opening a FIFO for reading normally blocks until a writer appears, so this test would hang
    // if the loader waited on a path that is not a regular file.
    ASSERT_EQ(::mkfifo((folder.path() / kPacific).c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(KSCoursePackageLoader::loadBundled18HoleChampionshipCatalog(folder.path()).empty());
    const std::string said = testing::internal::GetCapturedStderr();
    // After the file's name the message gives the path of the key that failed, which leads a
    // course author straight to it.
    EXPECT_NE(said.find(kGlen + ": skipped: course.displayName"), std::string::npos) << said;

    TempFolder empty;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(KSCoursePackageLoader::loadBundled18HoleChampionshipCatalog(empty.path()).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
