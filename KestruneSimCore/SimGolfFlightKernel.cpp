/*
 * Integrates a drive in fixed time steps from just above the origin, taking drag and lift from the
 * velocity relative to the wind, then converts the last sample to yards.
 */
#include "KestruneSimCore/SimGolfFlightKernel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace SimGolfFlightKernel {

namespace {
constexpr double stepSeconds = 0.01;
constexpr double timeLimitSeconds = 28.0;
constexpr double launchHeightMeters = 0.05;
constexpr double metersToYards = 1.09361;
}  // namespace

SimGolfShotResult simulateDrive(double ballSpeedMPS, double launchDeg, double spinRPM, double gravityMPS2,
                                double airDensityKgM3, SimVec3 windMPS) {
    const double pi = std::numbers::pi;
    const double launch = launchDeg * pi / 180.0;
    SimVec3 v{0.0, ballSpeedMPS * std::sin(launch), ballSpeedMPS * std::cos(launch)};
    SimVec3 p{0.0, launchHeightMeters, 0.0};
    double apex = launchHeightMeters;
    double t = 0.0;
    double omega = spinRPM * 2.0 * pi / 60.0;

    // The launch height is above 0, so at least one step runs even for a downward launch.
    while (p.y > 0.0 || v.y > 0.0) {
        t = t + stepSeconds;
        const SimVec3 r = v - windMPS;
        // The floor keeps the divisions by speed finite when the ball moves exactly with the wind.
        const double speed = std::max(r.length(), 0.001);
        // At 2700 rpm and 70 m/s this is about 0.086, giving cd near 0.227 and cl near 0.050.
        const double spinFactor = omega * SimGolfBall::radiusMeters / speed;
        const double cd = 0.215 + 0.14 * std::min(spinFactor, 0.5);
        const double cl = std::min(0.58 * spinFactor, 0.32);
        const double qA = 0.5 * airDensityKgM3 * speed * speed * SimGolfBall::areaM2;
        // Already divided by speed, so multiplying by r's components yields the drag deceleration.
        const double k = qA * cd / (SimGolfBall::massKg * speed);
        const double lift = qA * cl / SimGolfBall::massKg;

        const SimVec3 a{-k * r.x, lift - k * r.y - gravityMPS2, -k * r.z};
        // Velocity first, then position from the new velocity.
        v = v + a * stepSeconds;
        p = p + v * stepSeconds;
        apex = std::max(apex, p.y);
        // Decay is per step, about 0.923 per second at 0.01 s; another step size would change it.
        omega = omega * 0.9992;
        if (t >= timeLimitSeconds) break;
    }

    SimGolfShotResult result;
    result.carryYards = std::sqrt(p.x * p.x + p.z * p.z) * metersToYards;
    result.apexYards = apex * metersToYards;
    result.flightSeconds = t;
    result.landingPoint = p;
    return result;
}

}  // namespace SimGolfFlightKernel
