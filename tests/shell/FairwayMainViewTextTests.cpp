/*
 * Pins the exact strings the main view shows, down to rounding, signs and letter case. The capsule
 * and tab checks call static functions on plain values. The ribbon check builds a view model,
 * reads its tiles while there is no shot, then stores a shot on it directly and reads them again.
 */
#include <gtest/gtest.h>

#include "DuneloftPro/shell/FairwayMainView.h"
#include "DuneloftPro/shell/FairwayStyle.h"
#include "ShellTestSupport.h"

TEST(FairwayMainViewText, HeadsUpCapsules) {
    EXPECT_EQ(FairwayMainView::holeCapsuleWind(8.5), "Wind 8 mph");  // printf ties to even
    EXPECT_EQ(FairwayMainView::holeCapsuleWind(8.6), "Wind 9 mph");
    EXPECT_EQ(FairwayMainView::holeCapsuleWind(0.0), "Wind 0 mph");
    // 119.5 also lies on a tie and goes up, because 120 is the even neighbour.
    EXPECT_EQ(FairwayMainView::fpsText(119.5), "120 FPS");
    EXPECT_EQ(FairwayMainView::fpsText(59.4), "59 FPS");
    EXPECT_EQ(FairwayMainView::fpsText(120.0), "120 FPS");
}

TEST(FairwayMainViewText, TabsAndHeaders) {
    EXPECT_EQ(FairwayMainView::rawValue(FairwayMainView::RightTab::telemetry), "Shot Data");
    EXPECT_EQ(FairwayMainView::tabFromRawValue("LiDAR"), FairwayMainView::RightTab::lidar);
    EXPECT_EQ(FairwayMainView::tabFromRawValue("Broadcast"), FairwayMainView::RightTab::broadcast);
    // The lookup is case sensitive: "LiDAR" finds the tab, "lidar" gives an empty result.
    EXPECT_FALSE(FairwayMainView::tabFromRawValue("lidar"));
    EXPECT_EQ(FairwayStyle::upperCased("Courses (8 Holes)"), "COURSES (8 HOLES)");
    EXPECT_EQ(FairwayStyle::upperCased("Simulator Shot Controls"), "SIMULATOR SHOT CONTROLS");
}

TEST(FairwayMainViewText, RibbonTilesBeforeAndAfterAShot) {
    auto engine = makeTestEngine();
    MainQueue queue;
    auto vm = FairwayViewModel::create(engine, false, 0, &queue);
    const std::string dash = "\xE2\x80\x94";
    auto tiles = FairwayMainView::ribbonTiles(*vm);
    ASSERT_EQ(tiles.size(), 8u);
    const char* titles[] = {"CARRY", "TOTAL", "BALL SPEED", "LAUNCH", "SPIN", "APEX", "OFFLINE", "SMASH"};
    const char* units[] = {"yds", "yds", "mph", "VLA", "rpm", "ft", "yds", "ratio"};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(tiles[i].title, titles[i]);
        EXPECT_EQ(tiles[i].unit, units[i]);
        EXPECT_EQ(tiles[i].value, dash);
        // Only the first two tiles, carry and total, are highlighted.
        EXPECT_EQ(tiles[i].highlight, i < 2);
    }

    TourShotSimulationResult shot;
    shot.carryYards = 251.3;
    shot.totalYards = 270.05;
    shot.ballSpeedMPH = 155.0;
    shot.launchAngleDeg = 12.4;
    shot.totalSpinRPM = 2600.9;
    shot.apexFeet = 96.5;
    shot.offlineYards = 0.0;
    shot.smashFactor = 1.456;
    vm->lastShot = shot;
    tiles = FairwayMainView::ribbonTiles(*vm);
    // Each figure has its own format. Spin loses its fraction instead of being rounded (2600.9
    // gives 2600), smash keeps two decimals (1.456 gives 1.46), and an offline of zero still
    // carries a plus sign.
    const char* values[] = {"251.3", "270.1", "155.0", "12.4\xC2\xB0", "2600", "96", "+0.0", "1.46"};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(tiles[i].value, values[i]) << titles[i];

    for (auto [offline, text] : {std::pair{4.7, "+4.7"}, std::pair{-4.7, "-4.7"}}) {
        // Tiles are built afresh on each call, so changing the stored shot is enough; index 6 is
        // OFFLINE.
        vm->lastShot->offlineYards = offline;
        EXPECT_EQ(FairwayMainView::ribbonTiles(*vm)[6].value, text);
    }
}
