#pragma once
// The outcome of one simulated shot: rounded launch and result figures, the landing lie, whether
// the ball was holed, the drive kernel's baseline carry and the sampled ball path (world metres,
// y up, the hole toward -z). Built by TourBallFlightPhysics::simulateShot.
#include <array>
#include <string>
#include <vector>

#include "KestruneLaunchMonitorIO/GolfSurfaceLie.h"
#include "platform/json/JsonValue.h"

struct TourShotSimulationResult {
    std::string clubName;
    double ballSpeedMPH = 0.0;         // 0.1
    double launchAngleDeg = 0.0;       // 0.1
    double horizontalLaunchDeg = 0.0;  // 0.1, relative to the aim line
    double totalSpinRPM = 0.0;         // whole rpm
    double spinAxisDeg = 0.0;          // 0.1
    double clubSpeedMPH = 0.0;         // 0.1
    double smashFactor = 0.0;          // 0.01
    double carryYards = 0.0;           // 0.1; 0 when the ball never landed
    double totalYards = 0.0;           // 0.1
    double apexFeet = 0.0;             // 0.1, above the start point
    double offlineYards = 0.0;         // 0.1, positive right of the aim line
    double descentAngleDeg = 0.0;      // 0.1; 0 when the ball never landed
    double hangTimeSeconds = 0.0;      // 0.01; 0 when the ball never landed
    GolfSurfaceLie landingLie = GolfSurfaceLie::fairway;
    bool holedOut = false;
    double simCoreBaselineCarryYards = 0.0;  // 0.1
    std::vector<std::array<float, 3>> trajectoryPointsMeters;  // x, y, z in the order flown

    // All eighteen keys, spelled as the fields; the lie as its display string.
    StrictJson::Value toJson() const;
    // Throws StrictJson::JsonDecodeError; every key is required, each point exactly three numbers.
    static TourShotSimulationResult fromJson(const StrictJson::Value& value);
};
