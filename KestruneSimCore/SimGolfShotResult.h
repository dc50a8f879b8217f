#pragma once
// Outcome of one drive from SimGolfFlightKernel::simulateDrive.
#include "KestruneSimCore/SimVec3.h"

struct SimGolfShotResult {
    double carryYards = 0.0;     // horizontal distance launch point to final sample, not rounded
    double apexYards = 0.0;      // highest height reached, at least the 0.05 m launch height
    double flightSeconds = 0.0;  // sum of the 0.01 s steps
    SimVec3 landingPoint;        // final sample in metres; y <= 0 unless the time limit ended the flight

    bool operator==(const SimGolfShotResult&) const = default;

    StrictJson::Value toJson() const;
    // Every key required; throws StrictJson::JsonDecodeError otherwise.
    static SimGolfShotResult fromJson(const StrictJson::Value& json);
};
