#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "KestruneLaunchMonitorIO/TourBallFlightPhysics.h"
#include "platform/json/StrictJson.h"

namespace {

using Point = std::array<float, 3>;
namespace TBF = TourBallFlightPhysics;

// Uniform ground that records every query it answers.
struct RecordingGround {
    float height = 0.0f;
    GolfSurfaceLie lie = GolfSurfaceLie::fairway;
    std::vector<std::pair<float, float>> calls;

    GolfTerrainSample operator()(float x, float z) {
        calls.emplace_back(x, z);
        return {height, lie};
    }
};

struct ShotSetup {
    Point origin{0.0f, 0.0f, 0.0f};
    float aim = 0.0f;
    std::array<double, 3> wind{0.0, 0.0, 0.0};
    double altitudeFeet = 0.0;
    double stimp = 10.0;
    std::optional<Point> pin = std::nullopt;
};

TourShotSimulationResult fly(const OpenConnectShotPacket& packet, RecordingGround& ground, const ShotSetup& s = {}) {
    return TBF::simulateShot(packet, "Club", s.origin, s.aim, s.wind, s.altitudeFeet, s.stimp, s.pin, ground);
}

TourShotSimulationResult fly(const OpenConnectShotPacket& packet, const ShotSetup& s = {}) {
    RecordingGround ground;
    return fly(packet, ground, s);
}

OpenConnectShotPacket shot(double speed, double vla, double spin, double axis = 0.0, double hla = 0.0) {
    OpenConnectShotPacket p;
    p.DeviceID = "test";
    p.Units = "Yards";
    p.APIversion = "1";
    OpenConnectBallData b;
    b.Speed = speed;
    b.VLA = vla;
    b.TotalSpin = spin;
    b.SpinAxis = axis;
    b.HLA = hla;
    p.BallData = b;
    return p;
}

std::vector<double> figures(const TourShotSimulationResult& r) {
    return {r.ballSpeedMPH, r.launchAngleDeg, r.horizontalLaunchDeg, r.totalSpinRPM,      r.spinAxisDeg,
            r.clubSpeedMPH, r.smashFactor,    r.carryYards,          r.totalYards,        r.apexFeet,
            r.offlineYards, r.descentAngleDeg, r.hangTimeSeconds,    r.simCoreBaselineCarryYards};
}

void expectAllFinite(const TourShotSimulationResult& r) {
    for (double f : figures(r)) EXPECT_TRUE(std::isfinite(f)) << f;
    for (const Point& p : r.trajectoryPointsMeters) {
        EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]));
    }
    EXPECT_LE(r.trajectoryPointsMeters.size(), TBF::maxTrajectoryPoints);
}

TEST(BallFlight, SevenIronOverFlatFairwayGivesTourFigures) {
    RecordingGround ground;
    auto r = fly(TBF::samplePacket("7I", 1), ground, ShotSetup{.origin = {2.0f, 1.5f, -3.0f}});
    EXPECT_EQ(r.clubName, "Club");
    EXPECT_EQ(r.ballSpeedMPH, 122.5);
    EXPECT_EQ(r.launchAngleDeg, 16.8);
    EXPECT_EQ(r.horizontalLaunchDeg, -0.6);
    EXPECT_EQ(r.totalSpinRPM, 6850.0);
    EXPECT_EQ(r.spinAxisDeg, 1.8);
    EXPECT_EQ(r.clubSpeedMPH, 90.4);
    EXPECT_EQ(r.smashFactor, 1.36);  // 122.5 / 90.4 = 1.3551
    EXPECT_EQ(r.landingLie, GolfSurfaceLie::fairway);
    EXPECT_FALSE(r.holedOut);
    // A tour 7-iron: about 170-190 yards carry, a steep descent, some release.
    EXPECT_GT(r.carryYards, 165.0);
    EXPECT_LT(r.carryYards, 200.0);
    EXPECT_GT(r.totalYards, r.carryYards);
    EXPECT_LT(r.totalYards, r.carryYards + 20.0);
    EXPECT_GT(r.descentAngleDeg, 40.0);
    EXPECT_GT(r.apexFeet, 70.0);
    EXPECT_GT(r.hangTimeSeconds, 5.0);
    EXPECT_GT(r.simCoreBaselineCarryYards, 100.0);

    // Figures are rounded to their steps.
    for (double f : {r.carryYards, r.totalYards, r.apexFeet, r.offlineYards, r.descentAngleDeg}) {
        EXPECT_EQ(f, std::round(f * 10.0) / 10.0);
    }
    EXPECT_EQ(r.hangTimeSeconds, std::round(r.hangTimeSeconds * 100.0) / 100.0);

    // The path starts 0.04 m above the origin and lands at the height of the ground plus 0.022 m.
    ASSERT_FALSE(r.trajectoryPointsMeters.empty());
    EXPECT_EQ(r.trajectoryPointsMeters.front(), (Point{2.0f, 1.54f, -3.0f}));
    EXPECT_EQ(r.trajectoryPointsMeters.back()[1], 0.022f);

    // Ran both phases and stopped at rest, before the time limit.
    EXPECT_LT(ground.calls.size(), static_cast<std::size_t>(TBF::maxSteps));
    EXPECT_GT(ground.calls.size(), static_cast<std::size_t>(r.hangTimeSeconds * 100.0));

    // The result survives its JSON form, path and all.
    auto decoded = TourShotSimulationResult::fromJson(StrictJson::parseOrThrow(StrictJson::dumpCompact(r.toJson())));
    EXPECT_EQ(figures(decoded), figures(r));
    EXPECT_EQ(decoded.trajectoryPointsMeters, r.trajectoryPointsMeters);
    EXPECT_EQ(decoded.landingLie, r.landingLie);

    // Pure: the same call gives the same result.
    RecordingGround again;
    auto r2 = fly(TBF::samplePacket("7I", 1), again, ShotSetup{.origin = {2.0f, 1.5f, -3.0f}});
    EXPECT_EQ(figures(r2), figures(r));
    EXPECT_EQ(r2.trajectoryPointsMeters, r.trajectoryPointsMeters);
    EXPECT_EQ(again.calls, ground.calls);
}

// The model's own figures for the canned shots over a flat fairway at sea level without wind, pinned so
// that any change to the flight, bounce or roll shows. Each path holds the start point, one point per
// 4 flight steps, the landing point and one point per 6 ground steps (the step count runs on).
TEST(BallFlight, CannedShotsFlyTheirPinnedFigures) {
    struct Row {
        const char* club;
        double carry, total, apex, offline, descent, hang, baseline;
    };
    const Row rows[] = {
        {"DR", 254.8, 281.2, 92.6, 0.4, 40.8, 6.30, 194.2},
        {"7I", 183.6, 192.6, 96.1, 1.0, 49.7, 6.17, 198.2},
        {"PW", 133.1, 138.2, 75.9, 0.0, 47.7, 5.17, 167.2},
        {"PT", 0.5, 1.9, 0.1, 0.0, 6.6, 0.08, 0.7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.club);
        RecordingGround ground;
        auto r = fly(TBF::samplePacket(row.club, 1), ground);
        EXPECT_EQ(r.carryYards, row.carry);
        EXPECT_EQ(r.totalYards, row.total);
        EXPECT_EQ(r.apexFeet, row.apex);
        EXPECT_EQ(r.offlineYards, row.offline);
        EXPECT_EQ(r.descentAngleDeg, row.descent);
        EXPECT_EQ(r.hangTimeSeconds, row.hang);
        EXPECT_EQ(r.simCoreBaselineCarryYards, row.baseline);

        // Every shot here ends at rest: the last query belongs to the step that found the ball still.
        const std::size_t flightSteps = static_cast<std::size_t>(std::lround(r.hangTimeSeconds * 100.0));
        const std::size_t countedSteps = ground.calls.size() - 1;
        std::size_t expected = 1 + flightSteps / 4 + 1;
        for (std::size_t step = flightSteps + 1; step <= countedSteps; ++step) expected += step % 6 == 0;
        EXPECT_EQ(r.trajectoryPointsMeters.size(), expected);
    }
}

TEST(BallFlight, MissingBallDataFliesTheDefaultShot) {
    OpenConnectShotPacket p;
    p.ClubData = OpenConnectClubData();  // present without Speed: club speed from ball speed
    auto r = fly(p);
    EXPECT_EQ(r.ballSpeedMPH, 155.0);
    EXPECT_EQ(r.launchAngleDeg, 12.0);
    EXPECT_EQ(r.horizontalLaunchDeg, 0.0);
    EXPECT_EQ(r.totalSpinRPM, 2600.0);
    EXPECT_EQ(r.spinAxisDeg, 0.0);
    EXPECT_EQ(r.clubSpeedMPH, 106.2);  // 155 / 1.46
    EXPECT_EQ(r.smashFactor, 1.46);
    EXPECT_EQ(figures(r), figures(fly(shot(155.0, 12.0, 2600.0))));
}

TEST(BallFlight, ClubSpeedAndSmashFactor) {
    struct Case {
        std::optional<double> clubSpeed;
        bool clubRecord;
        double clubSpeedMPH;
        double smash;
    };
    const Case cases[] = {
        {std::nullopt, false, 102.7, 1.46},  // 150 / 1.46 = 102.74
        {std::nullopt, true, 102.7, 1.46},
        {100.0, true, 100.0, 1.5},
        {1.0, true, 1.0, 1.45},
        {0.5, true, 0.5, 1.45},
        {1.01, true, 1.0, 148.51},  // 150 / 1.01, both unrounded
    };
    for (const Case& c : cases) {
        auto p = shot(150.0, 12.0, 3000.0);
        if (c.clubRecord) p.ClubData = OpenConnectClubData(c.clubSpeed);
        auto r = fly(p);
        EXPECT_EQ(r.clubSpeedMPH, c.clubSpeedMPH) << c.clubSpeed.value_or(-1);
        EXPECT_EQ(r.smashFactor, c.smash) << c.clubSpeed.value_or(-1);
    }
}

TEST(BallFlight, StraightShotStaysInItsPlane) {
    RecordingGround ground;
    auto r = fly(shot(140.0, 14.0, 4000.0), ground, ShotSetup{.origin = {3.5f, 0.0f, 10.0f}});
    EXPECT_EQ(r.offlineYards, 0.0);
    for (const Point& p : r.trajectoryPointsMeters) EXPECT_EQ(p[0], 3.5f);
    for (const auto& call : ground.calls) EXPECT_EQ(call.first, 3.5f);
}

TEST(BallFlight, SpinAxisCurvesTheBallToItsSide) {
    auto right = fly(shot(150.0, 13.0, 3500.0, +10.0));
    auto left = fly(shot(150.0, 13.0, 3500.0, -10.0));
    EXPECT_GT(right.offlineYards, 5.0);
    EXPECT_EQ(left.offlineYards, -right.offlineYards);
    EXPECT_EQ(left.carryYards, right.carryYards);
    EXPECT_GT(right.trajectoryPointsMeters.back()[0], 0.0f);  // +x is the golfer's right at aim 0

    // Horizontal launch starts the ball off the aim line the same way.
    EXPECT_GT(fly(shot(150.0, 13.0, 3500.0, 0.0, 3.0)).offlineYards, 5.0);
}

TEST(BallFlight, AimTurnsTheWholeShot) {
    const float quarter = static_cast<float>(std::numbers::pi / 2.0);
    auto straight = fly(shot(150.0, 13.0, 3500.0, 10.0));
    auto turned = fly(shot(150.0, 13.0, 3500.0, 10.0), ShotSetup{.aim = quarter});
    const Point end = turned.trajectoryPointsMeters.back();
    EXPECT_GT(end[0], 100.0f);  // flies toward +x
    EXPECT_GT(end[2], 5.0f);    // right of that line is +z
    EXPECT_NEAR(turned.offlineYards, straight.offlineYards, 0.15);
    EXPECT_NEAR(turned.carryYards, straight.carryYards, 0.15);
    EXPECT_NEAR(turned.totalYards, straight.totalYards, 0.15);
}

TEST(BallFlight, ThinnerAirAndWindChangeTheCarry) {
    const auto p = TBF::samplePacket("DR", 1);
    const double seaLevel = fly(p).carryYards;
    EXPECT_GT(fly(p, ShotSetup{.altitudeFeet = 5280.0}).carryYards, seaLevel + 5.0);
    // At aim 0 the hole is toward -z: air moving toward +z blows into the golfer's face.
    EXPECT_LT(fly(p, ShotSetup{.wind = {0.0, 0.0, 6.0}}).carryYards, seaLevel - 5.0);
    EXPECT_GT(fly(p, ShotSetup{.wind = {0.0, 0.0, -6.0}}).carryYards, seaLevel + 5.0);
    EXPECT_GT(fly(p, ShotSetup{.wind = {6.0, 0.0, 0.0}}).offlineYards, fly(p).offlineYards + 3.0);
}

TEST(BallFlight, BaselineCarryFeelsTheWindAsTheFlightDoes) {
    const auto p = TBF::samplePacket("DR", 1);
    for (float aim : {0.0f, 1.5707963f, -0.7f, 3.0f}) {
        SCOPED_TRACE(aim);
        // Wind along the aim line, in world terms: the aim direction is (sin aim, 0, -cos aim).
        const double ux = std::sin(static_cast<double>(aim)), uz = -std::cos(static_cast<double>(aim));
        auto calm = fly(p, ShotSetup{.aim = aim});
        auto head = fly(p, ShotSetup{.aim = aim, .wind = {-6.0 * ux, 0.0, -6.0 * uz}});
        auto tail = fly(p, ShotSetup{.aim = aim, .wind = {6.0 * ux, 0.0, 6.0 * uz}});
        EXPECT_LT(head.carryYards, calm.carryYards - 5.0);
        EXPECT_LT(head.simCoreBaselineCarryYards, calm.simCoreBaselineCarryYards - 5.0);
        EXPECT_GT(tail.carryYards, calm.carryYards + 5.0);
        EXPECT_GT(tail.simCoreBaselineCarryYards, calm.simCoreBaselineCarryYards + 5.0);
        // A crosswind from either side changes the baseline alike.
        auto fromLeft = fly(p, ShotSetup{.aim = aim, .wind = {-6.0 * uz, 0.0, 6.0 * ux}});
        auto fromRight = fly(p, ShotSetup{.aim = aim, .wind = {6.0 * uz, 0.0, -6.0 * ux}});
        EXPECT_NEAR(fromLeft.simCoreBaselineCarryYards, fromRight.simCoreBaselineCarryYards, 0.11);
    }
}

TEST(BallFlight, TheGroundIsAskedOnceBeforeEveryStepAtTheBallsPosition) {
    RecordingGround ground;
    ground.lie = GolfSurfaceLie::water;  // ends the shot at the first landing, so every step is a flight step
    auto r = fly(TBF::samplePacket("PW", 1), ground, ShotSetup{.origin = {1.0f, 0.0f, 2.0f}});
    ASSERT_EQ(ground.calls.size(), static_cast<std::size_t>(std::lround(r.hangTimeSeconds * 100.0)));
    EXPECT_EQ(ground.calls.front(), (std::pair{1.0f, 2.0f}));
    // Point k of the flight is the position after 4k steps, where query 4k was asked.
    const auto& pts = r.trajectoryPointsMeters;
    for (std::size_t k = 1; k + 1 < pts.size(); ++k) {
        ASSERT_LT(4 * k, ground.calls.size());
        EXPECT_EQ(ground.calls[4 * k], (std::pair{pts[k][0], pts[k][2]})) << k;
    }
}

// A terrain object is used in place, never copied: one that cannot be copied plugs straight in.
struct PinnedTerrain {
    int queries = 0;
    PinnedTerrain() = default;
    PinnedTerrain(const PinnedTerrain&) = delete;
    PinnedTerrain& operator=(const PinnedTerrain&) = delete;
    GolfTerrainSample query(float, float) {
        ++queries;
        return {0.0f, GolfSurfaceLie::rough};
    }
};

TEST(BallFlight, TerrainPlugsInThroughALightReference) {
    PinnedTerrain terrain;
    auto r = TBF::simulateShot(TBF::samplePacket("PW", 1), "PW", {0.0f, 0.0f, 0.0f}, 0.0f, {0.0, 0.0, 0.0}, 0.0, 10.0,
                               std::nullopt, [&terrain](float x, float z) { return terrain.query(x, z); });
    EXPECT_EQ(r.landingLie, GolfSurfaceLie::rough);
    EXPECT_GT(terrain.queries, static_cast<int>(r.hangTimeSeconds * 100.0));
}

TEST(BallFlight, WaterEndsTheShotAtTheLandingPoint) {
    RecordingGround ground;
    ground.lie = GolfSurfaceLie::water;
    ground.height = -1.0f;
    auto r = fly(TBF::samplePacket("7I", 1), ground);
    EXPECT_EQ(r.landingLie, GolfSurfaceLie::water);
    EXPECT_EQ(r.totalYards, r.carryYards);
    EXPECT_GT(r.carryYards, 150.0);
    EXPECT_EQ(r.trajectoryPointsMeters.back()[1], -0.978f);
    EXPECT_FALSE(r.holedOut);
}

TEST(BallFlight, FasterGreensRollFartherAndSlowOnesCountAsSeven) {
    auto onGreen = [](double stimp) {
        RecordingGround ground;
        ground.lie = GolfSurfaceLie::green;
        return fly(TBF::samplePacket("PW", 1), ground, ShotSetup{.stimp = stimp});
    };
    const auto slow = onGreen(8.0), fast = onGreen(13.0);
    EXPECT_EQ(slow.carryYards, fast.carryYards);
    EXPECT_GT(fast.totalYards, slow.totalYards + 0.5);
    EXPECT_EQ(figures(onGreen(7.0)), figures(onGreen(3.0)));
    EXPECT_EQ(onGreen(7.0).trajectoryPointsMeters, onGreen(-20.0).trajectoryPointsMeters);
    EXPECT_NE(figures(onGreen(7.0)), figures(onGreen(7.5)));

    // The first landing brakes by the table friction alone: the paths part only at the next bounce.
    const auto& a = slow.trajectoryPointsMeters;
    const auto& b = fast.trajectoryPointsMeters;
    std::size_t landing = 1;
    while (landing < a.size() && a[landing][1] != 0.022f) ++landing;
    ASSERT_LT(landing + 8, std::min(a.size(), b.size()));
    for (std::size_t i = 0; i <= landing + 8; ++i) EXPECT_EQ(a[i], b[i]) << i;
    EXPECT_NE(a.back(), b.back());
}

TEST(BallFlight, BallRestsWithTheLastSampledPoint) {
    RecordingGround ground;
    auto r = fly(TBF::samplePacket("PT", 1), ground);
    // Ground steps sample every 6th step: the last point is at most 6 steps of rolling behind.
    const Point last = r.trajectoryPointsMeters.back();
    EXPECT_EQ(last[1], 0.022f);
    const double restYards = r.totalYards;
    const double lastYards = std::hypot(last[0], last[2]) * 1.09361;
    EXPECT_LE(lastYards, restYards + 0.05);
    EXPECT_GT(lastYards, restYards - 0.2);
    EXPECT_LT(ground.calls.size(), 1000u);
}

// The ground log holds the ball's x, z before every step, so the horizontal speed of every step's
// move can be read back from it. Starting 175 m behind the origin keeps the end near 0, where single
// precision resolves the slow roll.
TEST(BallFlight, GroundPhaseFollowsTheBounceAndRollRules) {
    RecordingGround ground;
    auto r = fly(TBF::samplePacket("7I", 1), ground, ShotSetup{.origin = {0.0f, 0.0f, 175.0f}});
    const auto& calls = ground.calls;
    std::vector<double> speed;  // speed[i]: horizontal speed of step i's move
    for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
        speed.push_back(std::hypot(double(calls[i + 1].first) - calls[i].first,
                                   double(calls[i + 1].second) - calls[i].second) / 0.01);
    }
    const std::size_t flightSteps = static_cast<std::size_t>(std::lround(r.hangTimeSeconds * 100.0));
    ASSERT_GT(speed.size(), flightSteps + 300);

    // Landing keeps (1 - 0.45 f) of the speed times the spin retention 0.42 * max(1 - 0.78 spin / 11000, 0.18).
    const double retention = 0.42 * std::max(1.0 - 0.78 * 6850.0 / 11000.0, 0.18);
    EXPECT_NEAR(speed[flightSteps] / speed[flightSteps - 1], (1.0 - 0.45 * 0.16) * retention, 2e-4);

    // Hops keep their speed (no air on the ground) and lose 0.35 mu of it at each touchdown.
    std::vector<std::size_t> touchdowns;  // steps whose move ended a hop
    std::size_t i = flightSteps;
    for (; i + 1 < speed.size(); ++i) {
        const double ratio = speed[i + 1] / speed[i];
        if (std::fabs(ratio - 1.0) < 1e-4) continue;
        if (std::fabs(ratio - (1.0 - 0.35 * 0.16)) < 2e-4) {
            touchdowns.push_back(i);
            continue;
        }
        break;  // rolling from here on
    }
    ASSERT_GE(touchdowns.size(), 1u);
    // Each hop leaves with 0.65 e of the vertical speed it came down with, so its flight time shrinks
    // alike; a hop that comes down within 0.025 m of the ground turns into the roll without a touchdown.
    const double firstHop = double(touchdowns[0] - flightSteps + 1);
    const double secondHop = double((touchdowns.size() > 1 ? touchdowns[1] : i) - touchdowns[0]);
    EXPECT_NEAR(secondHop / firstHop, 0.65 * 0.42, 0.012);

    // Rolling loses 9.81 mu per second of speed; the ball rests once it rolls slower than 0.08 m/s.
    const std::size_t rollStart = i + 1, last = speed.size() - 1;
    ASSERT_GT(last, rollStart + 20);
    EXPECT_NEAR((speed[rollStart] - speed[last]) / double(last - rollStart), 9.81 * 0.16 * 0.01, 1e-5);
    EXPECT_LT(speed[last], 0.08);
    EXPECT_GE(speed[last - 1], 0.08);
}

TEST(BallFlight, ZeroSpeedDropsAtTheOrigin) {
    auto r = fly(shot(0.0, 12.0, 0.0), ShotSetup{.origin = {5.0f, 2.0f, -7.0f}});
    EXPECT_EQ(r.carryYards, 0.0);
    EXPECT_EQ(r.totalYards, 0.0);
    EXPECT_EQ(r.offlineYards, 0.0);
    EXPECT_EQ(r.apexFeet, 0.1);  // the 0.04 m start offset counts
    EXPECT_EQ(r.simCoreBaselineCarryYards, 0.0);
    EXPECT_EQ(r.trajectoryPointsMeters.back()[0], 5.0f);
    EXPECT_EQ(r.trajectoryPointsMeters.back()[2], -7.0f);

    // From ground level it settles at once, on the landing point.
    auto low = fly(shot(0.0, 12.0, 0.0), ShotSetup{.origin = {5.0f, 0.0f, -7.0f}});
    EXPECT_EQ(low.hangTimeSeconds, 0.06);  // 0.018 m of free fall
    EXPECT_EQ(low.trajectoryPointsMeters.back(), (Point{5.0f, 0.022f, -7.0f}));
}

TEST(BallFlight, CupCapturesOnlyOnTheGroundAndSlowly) {
    RecordingGround ground;
    ground.lie = GolfSurfaceLie::green;
    const auto putt = TBF::samplePacket("PT", 1);
    auto free = fly(putt, ground);
    EXPECT_FALSE(free.holedOut);

    // A pin on the putt's line, short of where it stops: the ball drops there.
    const double a = 0.2 * std::numbers::pi / 180.0;
    const double d = free.totalYards / 1.09361 * 0.7;
    const Point pin{static_cast<float>(d * std::sin(a)), 0.0f, static_cast<float>(-d * std::cos(a))};
    RecordingGround greenAgain;
    greenAgain.lie = GolfSurfaceLie::green;
    auto holed = fly(putt, greenAgain, ShotSetup{.pin = pin});
    EXPECT_TRUE(holed.holedOut);
    EXPECT_EQ(holed.trajectoryPointsMeters.back(), pin);
    EXPECT_EQ(holed.offlineYards, std::round(double(pin[0]) * 1.09361 * 10.0) / 10.0);
    EXPECT_EQ(holed.totalYards, std::round(std::hypot(double(pin[0]), double(pin[2])) * 1.09361 * 10.0) / 10.0);

    // A pin right where a driver lands: far too fast to drop, on landing or after.
    RecordingGround fairway;
    auto drive = fly(TBF::samplePacket("DR", 1), fairway);
    Point landing{};
    for (const Point& p : drive.trajectoryPointsMeters) {
        if (p[1] == 0.022f) {
            landing = p;
            break;
        }
    }
    ASSERT_LT(landing[2], -200.0f);
    auto past = fly(TBF::samplePacket("DR", 1), ShotSetup{.pin = Point{landing[0], 0.0f, landing[2]}});
    EXPECT_FALSE(past.holedOut);
    EXPECT_EQ(figures(past), figures(drive));
}

TEST(BallFlight, ASlowBallDropsEvenInMidHop) {
    // A wedge checks up on the green: it leaves its landing hopping at under 2.2 m/s.
    RecordingGround green;
    green.lie = GolfSurfaceLie::green;
    green.height = 0.5f;
    const auto wedge = TBF::samplePacket("PW", 1);
    auto free = fly(wedge, green);
    const std::size_t landingStep = static_cast<std::size_t>(std::lround(free.hangTimeSeconds * 100.0));
    ASSERT_GT(green.calls.size(), landingStep + 60);
    auto stepLength = [&](std::size_t i) {
        return std::hypot(double(green.calls[i + 1].first) - green.calls[i].first,
                          double(green.calls[i + 1].second) - green.calls[i].second);
    };
    for (std::size_t i = landingStep + 1; i < landingStep + 40; ++i) {
        ASSERT_NEAR(stepLength(i), stepLength(landingStep), 1e-5) << "still in the first hop at step " << i;
    }
    ASSERT_LT(stepLength(landingStep), 0.022);  // below 2.2 m/s

    // The cup where the ball is 20 steps into its first hop, well above the ground: height plays no
    // part, and the ball drops as soon as it is within 0.095 m of the pin.
    const auto [hopX, hopZ] = green.calls[landingStep + 21];
    RecordingGround again = green;
    again.calls.clear();
    auto holed = fly(wedge, again, ShotSetup{.pin = Point{hopX, 9.0f, hopZ}});
    EXPECT_TRUE(holed.holedOut);
    const std::size_t stepsIntoCup = static_cast<std::size_t>(std::ceil(0.095 / stepLength(landingStep)));
    EXPECT_EQ(again.calls.size(), landingStep + 21 - stepsIntoCup + 1);
    EXPECT_EQ(holed.trajectoryPointsMeters.back(), (Point{hopX, 0.5f, hopZ}));  // the cup sits on the ground
    EXPECT_EQ(holed.carryYards, free.carryYards);

    // A cup on the landing point: the flight step never captures, the first ground step does.
    const auto [landX, landZ] = green.calls[landingStep];
    RecordingGround third = green;
    third.calls.clear();
    auto atLanding = fly(wedge, third, ShotSetup{.pin = Point{landX, 0.5f, landZ}});
    EXPECT_TRUE(atLanding.holedOut);
    EXPECT_EQ(third.calls.size(), landingStep + 1);
    const auto& pts = atLanding.trajectoryPointsMeters;
    ASSERT_GE(pts.size(), 2u);
    EXPECT_EQ(pts[pts.size() - 2][1], 0.522f);  // the landing point, then the cup
}

TEST(BallFlight, NeverLandingStopsAtTheTimeLimit) {
    RecordingGround chasm;
    chasm.height = -100000.0f;
    auto r = fly(TBF::samplePacket("DR", 1), chasm);
    EXPECT_EQ(chasm.calls.size(), static_cast<std::size_t>(TBF::maxSteps));
    EXPECT_EQ(r.carryYards, 0.0);
    EXPECT_EQ(r.descentAngleDeg, 0.0);
    EXPECT_EQ(r.hangTimeSeconds, 0.0);
    EXPECT_EQ(r.landingLie, GolfSurfaceLie::fairway);
    EXPECT_GT(r.totalYards, 250.0);  // measured to the last airborne position
    EXPECT_EQ(r.trajectoryPointsMeters.size(), 1u + TBF::maxSteps / 4);
    const Point last = r.trajectoryPointsMeters.back();
    EXPECT_NEAR(std::hypot(last[0], last[2]) * 1.09361, r.totalYards, 0.06);
}

TEST(BallFlight, RollingOnAFrictionlessGreenStopsAtTheTimeLimit) {
    RecordingGround ice;
    ice.lie = GolfSurfaceLie::green;
    auto r = fly(TBF::samplePacket("7I", 1), ice, ShotSetup{.stimp = 1e12});
    EXPECT_EQ(ice.calls.size(), static_cast<std::size_t>(TBF::maxSteps));
    EXPECT_LE(r.trajectoryPointsMeters.size(), TBF::maxTrajectoryPoints);
    EXPECT_GT(r.totalYards, r.carryYards + 30.0);
    EXPECT_GT(r.hangTimeSeconds, 0.0);
}

struct AbsurdCase {
    const char* name;
    OpenConnectShotPacket packet;
    const char* problemMentions;
};

void PrintTo(const AbsurdCase& c, std::ostream* os) { *os << c.name; }

OpenConnectShotPacket withBall(void (*change)(OpenConnectBallData&)) {
    auto p = TBF::samplePacket("DR", 1);
    change(*p.BallData);
    return p;
}

OpenConnectShotPacket withClubSpeed(double speed) {
    auto p = TBF::samplePacket("DR", 1);
    p.ClubData->Speed = speed;
    return p;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class AbsurdLaunch : public ::testing::TestWithParam<AbsurdCase> {};

TEST_P(AbsurdLaunch, IsRefusedByNameAndStillFliesToFiniteFigures) {
    const AbsurdCase& c = GetParam();
    auto problem = TBF::launchProblem(c.packet);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(c.problemMentions), std::string::npos) << *problem;

    for (GolfSurfaceLie lie : {GolfSurfaceLie::fairway, GolfSurfaceLie::green}) {
        RecordingGround ground;
        ground.lie = lie;
        auto r = fly(c.packet, ground, ShotSetup{.pin = Point{0.0f, 0.0f, -150.0f}});
        expectAllFinite(r);
        EXPECT_LE(ground.calls.size(), static_cast<std::size_t>(TBF::maxSteps));
        EXPECT_LE(r.ballSpeedMPH, TBF::maxBallSpeedMPH);
        EXPECT_GE(r.ballSpeedMPH, 0.0);
        EXPECT_LE(r.totalSpinRPM, TBF::maxTotalSpinRPM);
        EXPECT_GE(r.totalSpinRPM, 0.0);
        (void)StrictJson::dumpCompact(r.toJson());  // would throw on a non-finite figure
    }
}

INSTANTIATE_TEST_SUITE_P(
    Figures, AbsurdLaunch,
    ::testing::Values(
        AbsurdCase{"SpeedNaN", withBall([](OpenConnectBallData& b) { b.Speed = kNaN; }), "ball speed"},
        AbsurdCase{"SpeedInfinite", withBall([](OpenConnectBallData& b) { b.Speed = kInf; }), "ball speed"},
        AbsurdCase{"SpeedNegative", withBall([](OpenConnectBallData& b) { b.Speed = -60.0; }), "ball speed"},
        AbsurdCase{"SpeedEnormous", withBall([](OpenConnectBallData& b) { b.Speed = 1e300; }), "ball speed"},
        AbsurdCase{"SpeedSupersonic", withBall([](OpenConnectBallData& b) { b.Speed = 90000.0; }), "ball speed"},
        AbsurdCase{"SpinNaN", withBall([](OpenConnectBallData& b) { b.TotalSpin = kNaN; }), "total spin"},
        AbsurdCase{"SpinNegative", withBall([](OpenConnectBallData& b) { b.TotalSpin = -3000.0; }), "total spin"},
        AbsurdCase{"SpinEnormous", withBall([](OpenConnectBallData& b) { b.TotalSpin = 1e12; }), "total spin"},
        AbsurdCase{"SpinInfinite", withBall([](OpenConnectBallData& b) { b.TotalSpin = -kInf; }), "total spin"},
        AbsurdCase{"LaunchAngleNaN", withBall([](OpenConnectBallData& b) { b.VLA = kNaN; }), "launch angle"},
        AbsurdCase{"LaunchAngleHuge", withBall([](OpenConnectBallData& b) { b.VLA = 1e308; }), "launch angle"},
        AbsurdCase{"HorizontalLaunchInfinite", withBall([](OpenConnectBallData& b) { b.HLA = kInf; }),
                   "horizontal launch"},
        AbsurdCase{"SpinAxisHuge", withBall([](OpenConnectBallData& b) { b.SpinAxis = -720.0; }), "spin axis"},
        AbsurdCase{"ClubSpeedNaN", withClubSpeed(kNaN), "club speed"},
        AbsurdCase{"ClubSpeedEnormous", withClubSpeed(1e308), "club speed"},
        AbsurdCase{"ClubSpeedNegative", withClubSpeed(-5.0), "club speed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BallFlight, LaunchProblemAcceptsRealShotsAtTheEdges) {
    for (const auto& p : {shot(0.0, 0.0, 0.0), shot(TBF::maxBallSpeedMPH, 90.0, TBF::maxTotalSpinRPM, -90.0, 90.0),
                          shot(200.0, -90.0, 12000.0, 90.0, -90.0), OpenConnectShotPacket{}}) {
        EXPECT_EQ(TBF::launchProblem(p), std::nullopt);
        expectAllFinite(fly(p));
    }
    auto text = TBF::launchProblem(shot(400.0, 12.0, 3000.0));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "Shot refused: ball speed 400 mph is outside 0 to 300 mph.");
}

TEST(BallFlight, AbsurdFiguresFlyClampedIntoTheEnvelope) {
    auto r = fly(shot(1e9, 12.0, -50.0));
    EXPECT_EQ(r.ballSpeedMPH, TBF::maxBallSpeedMPH);
    EXPECT_EQ(r.totalSpinRPM, 0.0);
    EXPECT_EQ(figures(r), figures(fly(shot(TBF::maxBallSpeedMPH, 12.0, 0.0))));
    auto nan = fly(shot(kNaN, kNaN, kNaN, kNaN, kNaN));
    EXPECT_EQ(figures(nan), figures(fly(shot(0.0, 0.0, 0.0))));
}

}  // namespace
