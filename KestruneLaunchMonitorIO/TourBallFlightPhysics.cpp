/*
 * Turns the launch figures of a packet into one shot, stepped through flight, first landing and
 * ground movement. launchProblem reports bad figures to the caller, while simulateShot does not
 * call it and clamps the same figures through launchOf instead. Position, velocity, spin and time
 * are local variables of simulateShot shared by both phases, and the first landing switches from
 * flight to ground for good. The landing figures are frozen at that switch, the total and offline
 * distances come from wherever the loop ends, and rounding happens only when the result is filled.
 */
#include "KestruneLaunchMonitorIO/TourBallFlightPhysics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "KestruneSimCore/SimGolfBall.h"
#include "KestruneSimCore/SimGolfFlightKernel.h"

namespace TourBallFlightPhysics {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kMPHToMPS = 0.44704;
constexpr double kGravityMPS2 = 9.81;
// Gravity already multiplied by the step, 9.81 * 0.01 s, so it has to change whenever stepSeconds
// does.
constexpr double kGroundGravityPerStep = 0.0981;
constexpr double kStartHeightMeters = 0.04;
constexpr double kRestHeightMeters = 0.022;
// Sits 3 mm above the rest height, so a ball placed at rest height on level ground counts as
// rolling, not hopping.
constexpr double kHopHeightMeters = 0.025;
// More than one step of gravity (0.0981), so a bounce that passes this test is still rising after
// its first hop step.
constexpr double kHopUpSpeedMPS = 0.12;
constexpr double kRollStopMPS = 0.08;
constexpr double kCupRadiusMeters = 0.095;
constexpr double kCupMaxSpeedMPS = 2.2;
// Applied once per flight step: 0.999 to the power 100 leaves about 90% of the spin after one
// second. It depends on the step length too.
constexpr double kSpinDecayPerStep = 0.999;
constexpr double kTimeLimitSeconds = 18.0;
constexpr double kMetersToYards = 1.09361;
constexpr double kMetersToFeet = 3.28084;

struct Launch {
    double speedMPH;
    double verticalDeg;
    double horizontalDeg;
    double spinRPM;
    double axisDeg;
};

constexpr Launch kDefaultLaunch{155.0, 12.0, 0.0, 2600.0, 0.0};

// Rounding half away from zero to 0.1, 0.01 and whole units; a value too large to scale is
// already whole and is returned as it is rather than overflowing.
double roundScaled(double v, double scale) {
    // NaN and infinity also fail the comparison below and come back unchanged.
    double scaled = v * scale;
    return std::fabs(scaled) < 1e15 ? std::round(scaled) / scale : v;
}
double round1(double v) { return roundScaled(v, 10.0); }
double round2(double v) { return roundScaled(v, 100.0); }
double round0(double v) { return roundScaled(v, 1.0); }

// A non-finite figure counts as 0; the rest is held inside [lo, hi].
double clampFigure(double value, double lo, double hi) {
    // Tested before the clamp because std::clamp would let NaN through. Infinity becomes 0 as
    // well, not the upper bound.
    if (!std::isfinite(value)) return 0.0;
    return std::clamp(value, lo, hi);
}

Launch launchOf(const OpenConnectShotPacket& packet) {
    if (!packet.BallData) return kDefaultLaunch;
    const OpenConnectBallData& b = *packet.BallData;
    constexpr double a = maxLaunchAngleMagnitudeDeg;
    return Launch{clampFigure(b.Speed, 0.0, maxBallSpeedMPH), clampFigure(b.VLA, -a, a), clampFigure(b.HLA, -a, a),
                  clampFigure(b.TotalSpin, 0.0, maxTotalSpinRPM), clampFigure(b.SpinAxis, -a, a)};
}

std::optional<std::string> rangeProblem(const char* what, double value, double lo, double hi, const char* unit) {
    char text[160];
    // NaN compares false with both bounds, so without this test it would pass the range check as a
    // good value.
    if (!std::isfinite(value)) {
        std::snprintf(text, sizeof text, "Shot refused: %s is not a finite number.", what);
        return std::string(text);
    }
    if (value < lo || value > hi) {
        std::snprintf(text, sizeof text, "Shot refused: %s %g %s is outside %g to %g %s.", what, value, unit, lo, hi,
                      unit);
        return std::string(text);
    }
    return std::nullopt;
}

// The drive kernel launches along its own +z with x to the golfer's right and knows no aim:
// express the world wind in that frame so a headwind hurts the baseline as it hurts the flight.
SimVec3 windInKernelFrame(const std::array<double, 3>& w, float aimYawRad) {
    // At aim 0 this gives (w0, w1, -w2): a world wind of +5 along z, blowing from the hole,
    // becomes -5 against the kernel's +z launch. At a quarter turn to the right the world x wind
    // takes that role.
    double aim = static_cast<double>(aimYawRad);
    double c = std::cos(aim);
    double s = std::sin(aim);
    return SimVec3{w[0] * c + w[2] * s, w[1], w[0] * s - w[2] * c};
}

std::array<float, 3> point(double x, double y, double z) {
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

}  // namespace

// Checks run in a fixed order and the first failure is returned, so a packet with several bad
// figures names one. Ball speed 320 gives "Shot refused: ball speed 320 mph is outside 0 to 300
// mph." Club speed is checked even when there is no ball data.
std::optional<std::string> launchProblem(const OpenConnectShotPacket& packet) {
    if (packet.BallData) {
        const OpenConnectBallData& b = *packet.BallData;
        constexpr double a = maxLaunchAngleMagnitudeDeg;
        if (auto p = rangeProblem("ball speed", b.Speed, 0.0, maxBallSpeedMPH, "mph")) return p;
        if (auto p = rangeProblem("total spin", b.TotalSpin, 0.0, maxTotalSpinRPM, "rpm")) return p;
        if (auto p = rangeProblem("launch angle", b.VLA, -a, a, "deg")) return p;
        if (auto p = rangeProblem("horizontal launch", b.HLA, -a, a, "deg")) return p;
        if (auto p = rangeProblem("spin axis", b.SpinAxis, -a, a, "deg")) return p;
    }
    if (packet.ClubData && packet.ClubData->Speed) {
        if (auto p = rangeProblem("club speed", *packet.ClubData->Speed, 0.0, maxClubSpeedMPH, "mph")) return p;
    }
    return std::nullopt;
}

TourShotSimulationResult simulateShot(const OpenConnectShotPacket& packet, const std::string& clubName,
                                      std::array<float, 3> originMeters, float aimYawRad,
                                      std::array<double, 3> windMPS, double altitudeFeet, double stimpSpeed,
                                      std::optional<std::array<float, 3>> pinPositionMeters,
                                      GolfTerrainQuery terrainQuery) {
    // Set-up.
    const Launch launch = launchOf(packet);
    const double c = launch.speedMPH * kMPHToMPS;
    // Air density falls exponentially with height: 5,000 ft is 1,524 m, which gives 1.225 *
    // exp(-0.179), about 1.02 kg/m3. Lift and drag both scale with it.
    const double rho = 1.225 * std::exp(-altitudeFeet * 0.3048 / 8500.0);
    const double wx = windMPS[0], wy = windMPS[1], wz = windMPS[2];

    // A separate run that feeds only simCoreBaselineCarryYards. It receives no horizontal launch,
    // spin axis or terrain, so it can differ from the carry computed below.
    const SimGolfShotResult baseline = SimGolfFlightKernel::simulateDrive(
        c, launch.verticalDeg, launch.spinRPM, kGravityMPS2, rho, windInKernelFrame(windMPS, aimYawRad));

    const double verticalRad = launch.verticalDeg * kPi / 180.0;
    // Horizontal launch is relative to the aim line, so the two angles add. Direction 0 flies
    // toward -z and a positive angle turns toward +x, hence the minus sign on vz.
    const double direction = launch.horizontalDeg * kPi / 180.0 + static_cast<double>(aimYawRad);
    double vx = c * std::cos(verticalRad) * std::sin(direction);
    double vy = c * std::sin(verticalRad);
    double vz = -c * std::cos(verticalRad) * std::cos(direction);

    const double ox = originMeters[0], oy = originMeters[1], oz = originMeters[2];
    double x = ox, y = oy + kStartHeightMeters, z = oz;
    double apex = y;
    // Revolutions per minute to radians per second: 2,600 rpm is about 272 rad/s.
    double omega = launch.spinRPM * (2.0 * kPi) / 60.0;
    double t = 0.0;
    int stepCount = 0;
    bool inFlight = true;

    const double axisRad = launch.axisDeg * kPi / 180.0;
    const double sinAxis = std::sin(axisRad);
    const double cosAxis = std::cos(axisRad);

    std::vector<std::array<float, 3>> points;
    // The bound is the start point, one point for every fourth of 1,800 flight steps, and the
    // landing: 1 + 450 + 1 = 452. Denser sampling would need a larger maxTrajectoryPoints.
    points.reserve(maxTrajectoryPoints);
    points.push_back({originMeters[0], static_cast<float>(oy + kStartHeightMeters), originMeters[2]});

    // Share of horizontal speed kept at the first landing, less with more launch spin: 2,600 rpm
    // gives 0.42 * 0.816, about 0.34. The 0.18 floor takes over near 11,560 rpm; without it the
    // factor would turn negative above about 14,100 rpm and throw the ball backwards.
    const double retention = 0.42 * std::max(1.0 - 0.78 * launch.spinRPM / 11000.0, 0.18);
    // Scales friction on greens: 10 is neutral, 12 gives 0.83, and anything below 7 counts as 7,
    // which also keeps zero out of the division.
    const double greenFactor = 10.0 / std::max(stimpSpeed, 7.0);

    double carryMeters = 0.0, descentDeg = 0.0, hangSeconds = 0.0;
    GolfSurfaceLie landingLie = GolfSurfaceLie::fairway;
    bool holed = false;

    // The step cap is the time limit counted in steps, so no input can keep the loop going.
    for (int step = 0; step < maxSteps; ++step) {
        // Sampled before the ball moves; the height and lie found here serve the whole step,
        // including its landing test.
        const GolfTerrainSample ground = terrainQuery(static_cast<float>(x), static_cast<float>(z));
        const double h = ground.height;

        if (inFlight) {
            // Drag works on velocity relative to the air, so wind enters the flight here. The
            // floor on r keeps the divisions below defined when the ball moves with the wind.
            const double rx = vx - wx, ry = vy - wy, rz = vz - wz;
            const double r = std::max(std::sqrt(rx * rx + ry * ry + rz * rz), 0.01);
            const double spinFactor = std::min(omega * SimGolfBall::radiusMeters / r, 0.45);
            // Lift stops growing once the spin factor reaches about 0.226, while drag keeps rising
            // until the factor's own cap of 0.45.
            const double cl = std::min(0.085 + 0.82 * spinFactor, 0.27);
            const double cd = 0.245 + 0.3 * spinFactor;
            const double qA = 0.5 * rho * (r * r) * SimGolfBall::areaM2;
            const double lift = qA * cl / SimGolfBall::massKg;
            // Already divided by r, so multiplying by rx, ry and rz gives drag along the relative
            // velocity without normalising it first.
            const double k = qA * cd / (SimGolfBall::massKg * r);
            const double u = std::max(std::sqrt(vx * vx + vz * vz), 0.01);
            // The axis splits lift into an upward part and a sideways part at right angles to the
            // horizontal path. Flying toward -z, vz / u is -1, so a positive axis pushes toward
            // +x, a curve to the right.
            const double ax = -k * rx - sinAxis * (vz / u) * lift;
            const double ay = -k * ry + cosAxis * lift - kGravityMPS2;
            const double az = -k * rz + sinAxis * (vx / u) * lift;
            // Velocity is updated before position, so the move uses the new velocity. Swapping the
            // two would change every trajectory.
            vx += ax * stepSeconds;
            vy += ay * stepSeconds;
            vz += az * stepSeconds;
            x += vx * stepSeconds;
            y += vy * stepSeconds;
            z += vz * stepSeconds;
            apex = std::max(apex, y);
            ++stepCount;
            if (stepCount % 4 == 0) points.push_back(point(x, y, z));
            omega *= kSpinDecayPerStep;
            t += stepSeconds;

            // A ball still climbing has not landed, even where the terrain is above it.
            if (y <= h + kRestHeightMeters && vy < 0.0) {
                // Descent angle, carry and hang time are taken before the bounce below changes the
                // velocity.
                descentDeg = std::fabs(std::atan2(vy, std::max(std::sqrt(vx * vx + vz * vz), 0.01))) * 180.0 / kPi;
                y = h + kRestHeightMeters;
                points.push_back(point(x, y, z));
                carryMeters = std::sqrt((x - ox) * (x - ox) + (z - oz) * (z - oz));
                hangSeconds = t;
                landingLie = ground.lie;
                // Water ends the shot where it came down, so carry and total distance are equal.
                if (ground.lie == GolfSurfaceLie::water) break;
                const double e = ground.lie.restitution();
                const double f = ground.lie.rollFriction();
                vy = e * std::fabs(vy);
                vx *= (1.0 - 0.45 * f) * retention;
                vz *= (1.0 - 0.45 * f) * retention;
                inFlight = false;
            }
            if (t >= kTimeLimitSeconds) break;
            // Skips the ground code, so the cup is not tested during flight or in the landing
            // step.
            continue;
        }

        // Ground step: hops without air, or rolling friction; water only brakes hardest.
        double mu = ground.lie.rollFriction();
        if (ground.lie == GolfSurfaceLie::green) mu *= greenFactor;
        if (y > h + kHopHeightMeters || vy > kHopUpSpeedMPS) {
            vy -= kGroundGravityPerStep;
            x += vx * stepSeconds;
            y += vy * stepSeconds;
            z += vz * stepSeconds;
            if (y <= h + kRestHeightMeters) {
                y = h + kRestHeightMeters;
                // Each later bounce keeps 0.65 of the lie's restitution: at 0.4, a fall at 1 m/s
                // rebounds at 0.26. Bounces shrink until the hop test fails and rolling begins.
                vy = 0.65 * ground.lie.restitution() * std::fabs(vy);
                vx *= 1.0 - 0.35 * mu;
                vz *= 1.0 - 0.35 * mu;
            }
        } else {
            // Rolling follows the terrain height, and friction alone changes the speed. Both
            // components shrink by the same ratio, which keeps the direction, and the stop test
            // above the division rules out a zero w.
            y = h + kRestHeightMeters;
            const double w = std::sqrt(vx * vx + vz * vz);
            if (w < kRollStopMPS) break;
            const double slowed = std::max(w - kGravityMPS2 * mu * stepSeconds, 0.0);
            vx *= slowed / w;
            vz *= slowed / w;
            x += vx * stepSeconds;
            z += vz * stepSeconds;
        }
        if (pinPositionMeters) {
            const double dx = x - static_cast<double>((*pinPositionMeters)[0]);
            const double dz = z - static_cast<double>((*pinPositionMeters)[2]);
            // Only horizontal distance and speed are compared; the pin's y is not read. Below 2.2
            // m/s the ball moves under 0.022 m per step, so it cannot jump the 0.19 m wide circle
            // between two tests.
            if (std::sqrt(dx * dx + dz * dz) < kCupRadiusMeters && std::sqrt(vx * vx + vz * vz) < kCupMaxSpeedMPS) {
                points.push_back({(*pinPositionMeters)[0], ground.height, (*pinPositionMeters)[2]});
                // Moving the ball to the pin makes the total and offline distances refer to the
                // hole.
                x = (*pinPositionMeters)[0];
                y = ground.height;
                z = (*pinPositionMeters)[2];
                holed = true;
                break;
            }
        }
        ++stepCount;
        if (stepCount % 6 == 0) points.push_back(point(x, y, z));
        t += stepSeconds;
        if (t >= kTimeLimitSeconds) break;
    }

    const double clubSpeed = (packet.ClubData && packet.ClubData->Speed)
                                 ? clampFigure(*packet.ClubData->Speed, 0.0, maxClubSpeedMPH)
                                 : launch.speedMPH / 1.46;
    const double aim = static_cast<double>(aimYawRad);

    TourShotSimulationResult result;
    result.clubName = clubName;
    result.ballSpeedMPH = round1(launch.speedMPH);
    result.launchAngleDeg = round1(launch.verticalDeg);
    result.horizontalLaunchDeg = round1(launch.horizontalDeg);
    result.totalSpinRPM = round0(launch.spinRPM);
    result.spinAxisDeg = round1(launch.axisDeg);
    result.clubSpeedMPH = round1(clubSpeed);
    // Uses unrounded speeds. Without a club speed the ratio is 1.46 by construction; at 1 mph or
    // less a fixed 1.45 avoids dividing by a tiny number.
    result.smashFactor = clubSpeed > 1.0 ? round2(launch.speedMPH / clubSpeed) : 1.45;
    result.carryYards = round1(carryMeters * kMetersToYards);
    result.totalYards = round1(std::sqrt((x - ox) * (x - ox) + (z - oz) * (z - oz)) * kMetersToYards);
    result.apexFeet = round1((apex - oy) * kMetersToFeet);
    // Projects the displacement onto the golfer's right, (cos aim, sin aim): plain x at aim 0, and
    // z when aiming along +x.
    result.offlineYards = round1((std::cos(aim) * (x - ox) + std::sin(aim) * (z - oz)) * kMetersToYards);
    result.descentAngleDeg = round1(descentDeg);
    result.hangTimeSeconds = round2(hangSeconds);
    result.landingLie = landingLie;
    result.holedOut = holed;
    result.simCoreBaselineCarryYards = round1(baseline.carryYards);
    result.trajectoryPointsMeters = std::move(points);
    return result;
}

OpenConnectShotPacket samplePacket(std::string_view club, int64_t shotNumber) {
    // The rows below fill these fields by position, so a reordered field would silently take
    // another's number.
    struct CannedRow {
        double speed, spinAxis, totalSpin, backSpin, sideSpin, hla, vla;
        double clubSpeed, angleOfAttack, faceToTarget, path;
    };
    static constexpr CannedRow kDriver{168.4, -2.4, 2420, 2410, -102, 1.1, 11.4, 113.2, 2.8, 0.6, 2.1};
    static constexpr CannedRow kSevenIron{122.5, 1.8, 6850, 6840, 215, -0.6, 16.8, 90.4, -4.2, -0.3, -1.4};
    static constexpr CannedRow kPitchingWedge{96.2, -0.5, 9200, 9195, -80, 0.2, 24.5, 79.0, -5.4, 0.1, 0.4};
    static constexpr CannedRow kPutt{11.8, 0.0, 260, -180, 0.0, 0.2, 1.8, 8.1, 1.2, 0.1, 0.0};

    // Each row lies inside the limits of launchProblem, so a canned shot is not refused or
    // clamped.
    const CannedRow& row = club == "DR" ? kDriver : club == "7I" ? kSevenIron : club == "PW" ? kPitchingWedge : kPutt;

    OpenConnectShotPacket packet;
    packet.DeviceID = "Duneloft Virtual Pro LM";
    packet.Units = "Yards";
    packet.ShotNumber = shotNumber;
    packet.APIversion = "1";
    OpenConnectBallData ball;
    ball.Speed = row.speed;
    ball.SpinAxis = row.spinAxis;
    ball.TotalSpin = row.totalSpin;
    ball.BackSpin = row.backSpin;
    ball.SideSpin = row.sideSpin;
    ball.HLA = row.hla;
    ball.VLA = row.vla;
    packet.BallData = ball;
    packet.ClubData = OpenConnectClubData(row.clubSpeed, row.angleOfAttack, row.faceToTarget, row.path);
    packet.ShotDataOptions = OpenConnectShotOptions(true, true, true, true, false);
    return packet;
}

}  // namespace TourBallFlightPhysics
