#include "KestruneSimCore/SimGolfFlightKernel.h"
#include "platform/json/StrictJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double g = 9.81;
constexpr double rho = 1.225;

SimGolfShotResult drive(double speed, double launchDeg, double spin, SimVec3 wind = SimVec3::zero) {
    return SimGolfFlightKernel::simulateDrive(speed, launchDeg, spin, g, rho, wind);
}

// Straightforward transcription of the integrator, kept apart from the kernel to pin its order of
// operations: any reordering of the kernel's arithmetic shows up as a bit difference.
SimGolfShotResult reference(double speed, double launchDeg, double spinRPM, double gravity, double air,
                            SimVec3 wind) {
    const double pi = std::numbers::pi;
    double ang = launchDeg * pi / 180.0;
    double vx = 0, vy = speed * std::sin(ang), vz = speed * std::cos(ang);
    double x = 0, y = 0.05, z = 0, apex = 0.05, t = 0;
    double w = spinRPM * 2.0 * pi / 60.0;
    const double area = 0.0014299971341046563, mass = 0.04593;
    while (y > 0 || vy > 0) {
        t += 0.01;
        double rx = vx - wind.x, ry = vy - wind.y, rz = vz - wind.z;
        double rl = std::max(std::sqrt(rx * rx + ry * ry + rz * rz), 0.001);
        double s = w * 0.021335 / rl;
        double cd = 0.215 + 0.14 * std::min(s, 0.5);
        double cl = std::min(0.58 * s, 0.32);
        double qa = 0.5 * air * rl * rl * area;
        double k = qa * cd / (mass * rl);
        double l = qa * cl / mass;
        double ax = -k * rx, ay = l - k * ry - gravity, az = -k * rz;
        vx += ax * 0.01;
        vy += ay * 0.01;
        vz += az * 0.01;
        x += vx * 0.01;
        y += vy * 0.01;
        z += vz * 0.01;
        apex = std::max(apex, y);
        w *= 0.9992;
        if (t >= 28) break;
    }
    return {std::sqrt(x * x + z * z) * 1.09361, apex * 1.09361, t, {x, y, z}};
}

}  // namespace

TEST(SimGolfFlightKernel, MatchesTheIntegratorBitForBit) {
    struct Case {
        double speed, launch, spin, gravity, air;
        SimVec3 wind;
    };
    const Case cases[] = {
        {70, 11, 2600, g, rho, {}},           // driver
        {55, 18, 6500, g, rho, {2, 0, -4}},   // iron into a quartering headwind
        {30, 45, 9000, g, 1.0, {0, 1, 3}},    // wedge, thin air, rising tailwind
        {80, 8, 0, 3.71, 0.02, {}},           // no spin on Mars
        {0, 0, 0, g, rho, {}},                // dropped ball
    };
    for (const auto& c : cases) {
        const auto got = SimGolfFlightKernel::simulateDrive(c.speed, c.launch, c.spin, c.gravity, c.air, c.wind);
        const auto want = reference(c.speed, c.launch, c.spin, c.gravity, c.air, c.wind);
        EXPECT_EQ(got, want) << "speed " << c.speed << " launch " << c.launch;
    }
}

TEST(SimGolfFlightKernel, DriverLaunchPinnedFigures) {
    // Pinned bits of the driver launch: a change in the build's floating-point contract (contraction,
    // fast-math, excess precision) shows up here even though the reference above would move along.
    const auto r = drive(70, 11, 2600);
    EXPECT_EQ(r.carryYards, 0x1.5eb905e396c44p+7);  // 175.361… yd
    EXPECT_EQ(r.apexYards, 0x1.70a1584eb8c17p+3);   // 11.519… yd
    EXPECT_EQ(r.flightSeconds, 0x1.b3333333332f3p+1);  // 340 steps
    EXPECT_EQ(r.landingPoint, (SimVec3{0.0, -0x1.44a3188b64662p-5, 0x1.40b3ac329f9e1p+7}));
}

TEST(SimGolfFlightKernel, DriverLaunchLandsAtOrBelowTheGround) {
    const auto r = drive(70, 11, 2600);
    EXPECT_GT(r.carryYards, 150.0);
    EXPECT_LT(r.carryYards, 320.0);
    EXPECT_GT(r.apexYards, 10.0);
    EXPECT_LE(r.landingPoint.y, 0.0);
    EXPECT_EQ(r.landingPoint.x, 0.0);
    EXPECT_DOUBLE_EQ(r.carryYards, r.landingPoint.z * 1.09361);
    // The landing sample is the first one at or below the plane: one step earlier it was above.
    EXPECT_GT(r.landingPoint.y, -1.0);
}

TEST(SimGolfFlightKernel, SpeedZeroDropsFromLaunchHeightInTenSteps) {
    const auto r = drive(0, 0, 0);
    EXPECT_EQ(r.carryYards, 0.0);
    EXPECT_EQ(r.apexYards, 0.05 * 1.09361);
    double t = 0;
    for (int i = 0; i < 10; ++i) t += 0.01;
    EXPECT_EQ(r.flightSeconds, t);
    EXPECT_LE(r.landingPoint.y, 0.0);
}

TEST(SimGolfFlightKernel, FlatLaunchWithoutSpinStillFlies) {
    const auto r = drive(60, 0, 0);
    EXPECT_GT(r.carryYards, 5.0);
    EXPECT_GT(r.flightSeconds, 0.05);
    EXPECT_EQ(r.apexYards, 0.05 * 1.09361);
}

TEST(SimGolfFlightKernel, WindChangesCarryAndCrosswindMovesSideways) {
    const auto still = drive(70, 11, 2600);
    const auto head = drive(70, 11, 2600, {0, 0, -8});
    const auto tail = drive(70, 11, 2600, {0, 0, 8});
    const auto cross = drive(70, 11, 2600, {6, 0, 0});
    EXPECT_LT(head.carryYards, still.carryYards);
    EXPECT_GT(tail.carryYards, still.carryYards);
    EXPECT_GT(cross.landingPoint.x, 1.0);
    EXPECT_LT(drive(70, 11, 2600, {-6, 0, 0}).landingPoint.x, -1.0);
}

TEST(SimGolfFlightKernel, LiftAndDragSaturateAtExtremeSpin) {
    // Above S ≈ 0.552 both coefficients are capped, so more spin changes nothing but the decay.
    // At 30 m/s and ω·r/|r| ≥ 0.6 everywhere in flight, two huge spins give identical flights.
    const auto a = drive(30, 20, 200000);
    const auto b = drive(30, 20, 400000);
    EXPECT_EQ(a, b);
    EXPECT_NE(drive(30, 20, 2000), a);
}

TEST(SimGolfFlightKernel, StillAirborneAtTheTimeLimitReturnsThatState) {
    // Strong lift in thick air with weak gravity keeps the ball up past 28 s.
    const auto r = SimGolfFlightKernel::simulateDrive(60, 40, 200000, 0.5, 5.0, {0, 0, 0});
    EXPECT_GT(r.landingPoint.y, 0.0);
    EXPECT_GE(r.flightSeconds, 28.0);
    EXPECT_LT(r.flightSeconds, 28.0 + 0.005);
}

TEST(SimGolfShotResult, JsonRoundTripAndRequiredKeys) {
    const auto r = drive(70, 11, 2600, {1, 0, -2});
    const auto json = r.toJson();
    EXPECT_EQ(SimGolfShotResult::fromJson(StrictJson::parseOrThrow(StrictJson::dumpCompact(json))), r);
    for (const char* key : {"carryYards", "apexYards", "flightSeconds", "landingPoint"}) {
        auto broken = json;
        broken.erase(key);
        EXPECT_THROW(SimGolfShotResult::fromJson(broken), StrictJson::JsonDecodeError) << key;
    }
    auto badNested = json;
    badNested["landingPoint"].erase("z");
    EXPECT_THROW(SimGolfShotResult::fromJson(badNested), StrictJson::JsonDecodeError);
}
