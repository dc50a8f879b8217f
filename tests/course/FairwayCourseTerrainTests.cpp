#include "DuneloftPro/course/FairwayCourseTerrain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const ChampionshipCourseBlueprint& pebble() { return FairwayCourseTerrain::championshipCatalog()[0]; }

// A plain hole whose green and bunkers are out of the way unless a test places them.
ChampionshipCourseBlueprint plainHole() {
    ChampionshipCourseBlueprint b;
    b.id = "plain";
    b.name = "Plain";
    b.holeLengthMeters = 300;
    b.fairwayWidthMeters = 30;
    b.doglegCurveMeters = 0;
    b.greenCenterX = 500;
    b.greenCenterZ = -500;
    b.greenRadiusMeters = 15;
    return b;
}

LiDARHeightGrid grid2x2() {
    LiDARHeightGrid g;
    g.sourceName = "tiny";
    g.cols = 2;
    g.rows = 2;
    g.cellSizeMeters = 1;
    g.elevations = {11, 12, 13, 14};
    g.minElevationMeters = 11;
    g.maxElevationMeters = 14;
    return g;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

}  // namespace

TEST(FairwayCourseTerrain, OriginIsTheTeeOnEveryBuiltInHole) {
    for (const ChampionshipCourseBlueprint& b : FairwayCourseTerrain::championshipCatalog()) {
        FairwayCourseTerrain terrain(b);
        SCOPED_TRACE(b.id);
        EXPECT_EQ(terrain.query(0, 0).lie, GolfSurfaceLie::tee);
        EXPECT_EQ(terrain.elevationScale(), 1.0f);
        const CoursePointMeters tee = terrain.teePosition();
        EXPECT_EQ(tee.x, 0.0f);
        EXPECT_EQ(tee.z, 0.0f);
        EXPECT_EQ(tee.y, terrain.query(0, 0).height);
        const CoursePointMeters pin = terrain.pinPosition();
        EXPECT_EQ(pin.x, b.greenCenterX);
        EXPECT_EQ(pin.z, b.greenCenterZ);
        EXPECT_EQ(pin.y, terrain.query(b.greenCenterX, b.greenCenterZ).height);
        EXPECT_EQ(terrain.query(b.greenCenterX, b.greenCenterZ).lie, GolfSurfaceLie::green);
    }
    // The tee beats a green laid over it.
    ChampionshipCourseBlueprint b = plainHole();
    b.greenCenterX = 0;
    b.greenCenterZ = 0;
    b.bunkers = {{0, 0, 5, 5}};
    EXPECT_EQ(FairwayCourseTerrain(b).query(0, 0).lie, GolfSurfaceLie::tee);
}

TEST(FairwayCourseTerrain, LiesOfTheDefaultHole) {
    FairwayCourseTerrain terrain(pebble());
    struct Case { float x; float z; GolfSurfaceLie lie; };
    const Case cases[] = {
        {0, 5, GolfSurfaceLie::tee},
        {6.4f, -6.9f, GolfSurfaceLie::tee},
        {0, 8, GolfSurfaceLie::rough},        // behind the tee box, on the centre line
        {0, -100, GolfSurfaceLie::fairway},
        {-22, -215, GolfSurfaceLie::bunker},  // first bunker's centre
        {10, -315, GolfSurfaceLie::bunker},
        {-6, -332, GolfSurfaceLie::green},
        {-6, -347, GolfSurfaceLie::green},     // inside the 16.5 m radius
        {-6, -349, GolfSurfaceLie::rough},
        {5.55f, -343.55f, GolfSurfaceLie::green},  // 16.33 m out on the diagonal
        {5.8f, -343.8f, GolfSurfaceLie::fairway},  // 16.69 m out
        {0, -360, GolfSurfaceLie::rough},      // past the hole: z < -(336 + 12)
        {-40, -100, GolfSurfaceLie::rough},
        {40, -100, GolfSurfaceLie::water},
        {40, 100, GolfSurfaceLie::water},
        {35, -100, GolfSurfaceLie::rough},     // coast strip keeps the later rules' lie
    };
    for (const Case& c : cases) {
        EXPECT_EQ(terrain.query(c.x, c.z).lie, c.lie) << c.x << ", " << c.z;
    }
    EXPECT_EQ(terrain.query(40, -250).height, -3.8f);
}

TEST(FairwayCourseTerrain, CoastStripBlendsTowardTheSeaFloor) {
    ChampionshipCourseBlueprint inland = pebble();
    inland.oceanRightEdgeX.reset();
    const float land = FairwayCourseTerrain(inland).query(35, -100).height;
    const GolfTerrainSample coast = FairwayCourseTerrain(pebble()).query(35, -100);
    const float k = 5.0f / 14.0f;
    EXPECT_NEAR(coast.height, land * (1 - k) + -3.8f * k, 1e-5f);
    EXPECT_EQ(coast.lie, GolfSurfaceLie::rough);
    // Beyond the blend width the strip sits on the sea floor but still is not water.
    ChampionshipCourseBlueprint wide = pebble();
    wide.oceanRightEdgeX = -100.0f;
    EXPECT_EQ(FairwayCourseTerrain(wide).query(-94, -100).lie, GolfSurfaceLie::rough);
    EXPECT_EQ(FairwayCourseTerrain(wide).query(-92, -100).lie, GolfSurfaceLie::water);
}

TEST(FairwayCourseTerrain, ElevationScaleExaggeratesOnlyTheBaseGround) {
    FairwayCourseTerrain terrain(pebble());
    const float fairway1 = terrain.query(0, -100).height;
    const float pin1 = terrain.query(-6, -332).height;
    const float bunker1 = terrain.query(-22, -215).height;
    terrain.setElevationScale(2.0f);
    EXPECT_EQ(terrain.elevationScale(), 2.0f);
    EXPECT_NEAR(terrain.query(0, -100).height, 2 * fairway1, 1e-5f);
    // At the green centre the shaping adds 0.28 + 0.55; at a bunker centre the bowl is 0.95 deep.
    EXPECT_NEAR(2 * pin1 - terrain.query(-6, -332).height, 0.83f, 1e-4f);
    EXPECT_NEAR(2 * bunker1 - terrain.query(-22, -215).height, -0.95f, 1e-4f);
    EXPECT_EQ(terrain.query(40, -100).height, -3.8f);
    terrain.setElevationScale(0.0f);
    EXPECT_EQ(terrain.query(0, -100).height, 0.0f);
}

TEST(FairwayCourseTerrain, ShortHolesActAsSixtyMetres) {
    ChampionshipCourseBlueprint b = plainHole();
    b.holeLengthMeters = 40;
    b.fairwayWidthMeters = 10;
    b.doglegCurveMeters = 10;
    FairwayCourseTerrain terrain(b);
    // Rough starts past -(60 + 12), not -(40 + 12).
    EXPECT_EQ(terrain.query(0, -71).lie, GolfSurfaceLie::fairway);
    EXPECT_EQ(terrain.query(0, -73).lie, GolfSurfaceLie::rough);
    // Half way along 60 m the centre line is at its full bend of 10 m.
    EXPECT_EQ(terrain.query(14.9f, -30).lie, GolfSurfaceLie::fairway);
    EXPECT_EQ(terrain.query(5.1f, -30).lie, GolfSurfaceLie::fairway);
    EXPECT_EQ(terrain.query(4.9f, -30).lie, GolfSurfaceLie::rough);
}

TEST(FairwayCourseTerrain, BunkersInListOrderBelowTheGreen) {
    ChampionshipCourseBlueprint b = plainHole();
    b.greenCenterX = 0;
    b.greenCenterZ = -200;
    b.bunkers = {
        {0.0f, -100.0f, 0.2f, 0.2f},   // tiny: acts as a 1 m circle
        {3.0f, -150.0f, 4.0f, 4.0f},   // overlaps the next one; wins where both hold
        {6.0f, -150.0f, 4.0f, 4.0f},
        {0.0f, -200.0f, 30.0f, 30.0f}, // under the green
    };
    FairwayCourseTerrain terrain(b);
    FairwayCourseTerrain bare(plainHole());
    EXPECT_EQ(terrain.query(0.9f, -100).lie, GolfSurfaceLie::bunker);
    EXPECT_EQ(terrain.query(1.1f, -100).lie, GolfSurfaceLie::fairway);
    // At x = 3 the first of the pair has its centre (full depth), the second q = 0.5625.
    EXPECT_NEAR(bare.query(3, -150).height - terrain.query(3, -150).height, 0.95f, 1e-4f);
    EXPECT_NEAR(bare.query(9, -150).height - terrain.query(9, -150).height, 0.95f * (1 - 0.5625f), 1e-4f);
    EXPECT_EQ(terrain.query(0, -210).lie, GolfSurfaceLie::green);
    EXPECT_EQ(terrain.query(0, -220).lie, GolfSurfaceLie::bunker);
}

TEST(FairwayCourseTerrain, GridIsSampledBilinearlyAndClampedToItsEdges) {
    FairwayCourseTerrain terrain(plainHole(), grid2x2());
    struct Case { float x; float z; float height; };
    const Case cases[] = {
        {-0.5f, 25.0f, 0.0f},    // first column, first row; heights relative to the minimum
        {0.5f, 25.0f, 1.0f},
        {-0.5f, 24.0f, 2.0f},
        {0.5f, 24.0f, 3.0f},
        {0.0f, 24.5f, 1.5f},
        {-100.0f, 200.0f, 0.0f}, // beyond the grid: the nearest edge
        {100.0f, -300.0f, 3.0f},
        {0.25f, 30.0f, 0.75f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(terrain.query(c.x, c.z).height, c.height) << c.x << ", " << c.z;
    }
    // Surface rules apply over the grid too.
    EXPECT_EQ(terrain.query(0, 0).lie, GolfSurfaceLie::tee);
    EXPECT_EQ(terrain.query(100, -100).lie, GolfSurfaceLie::rough);
    terrain.setElevationScale(3.0f);
    EXPECT_FLOAT_EQ(terrain.query(0.5f, 24.0f).height, 9.0f);
}

TEST(FairwayCourseTerrain, UnusableGridsFallBackToTheProceduralGround) {
    LiDARHeightGrid oneColumn = grid2x2();
    oneColumn.cols = 1;
    LiDARHeightGrid shortList = grid2x2();
    shortList.elevations.pop_back();
    LiDARHeightGrid negative = grid2x2();
    negative.cols = -2;
    negative.rows = -2;
    FairwayCourseTerrain procedural(plainHole());
    for (const LiDARHeightGrid& g : {oneColumn, shortList, negative}) {
        FairwayCourseTerrain terrain(plainHole(), g);
        for (float z : {25.0f, 0.0f, -100.0f}) {
            EXPECT_EQ(terrain.query(0.3f, z).height, procedural.query(0.3f, z).height);
        }
    }
}

TEST(FairwayCourseTerrain, NonFiniteCoordinatesStayInsideTheGrid) {
    LiDARHeightGrid big = grid2x2();
    big.cols = 3;
    big.rows = 3;
    big.elevations = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    big.minElevationMeters = 1;
    LiDARHeightGrid nanCells = big;
    nanCells.cellSizeMeters = kNaN;
    const float values[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 0.0f};
    FairwayCourseTerrain onGrid(plainHole(), big);
    FairwayCourseTerrain onNanGrid(plainHole(), nanCells);
    FairwayCourseTerrain procedural(pebble());
    for (float x : values) {
        for (float z : values) {
            const GolfTerrainSample g = onGrid.query(x, z);
            EXPECT_TRUE(std::isfinite(g.height)) << x << ", " << z;
            EXPECT_GE(g.height, 0.0f);
            EXPECT_LE(g.height, 8.0f);
            EXPECT_TRUE(std::isfinite(onNanGrid.query(x, z).height));
            (void)procedural.query(x, z);  // may be non-finite, must not crash
        }
    }
}
