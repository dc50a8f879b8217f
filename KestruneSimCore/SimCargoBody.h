#pragma once
// A fragile carried object: pulled by a spring toward the carrier's hands, falling freely otherwise,
// and cracked (integrity, value) by hard floor impacts. Stepped once per host frame.
#include <cstdint>
#include <string>
#include <vector>

#include "KestruneSimCore/SimVec3.h"
#include "platform/json/JsonValue.h"

struct SimCargoBody {
    std::string label;
    SimVec3 position;  // metres, y up
    SimVec3 velocity;  // metres per second
    double massKg = 1.0;
    double initialValueUSD = 0.0;
    double currentValueUSD = 0.0;  // whole number after the first damage
    double integrity = 1.0;        // 1 intact … 0 destroyed
    int64_t crackCount = 0;        // damaging impacts, saturating at the largest int64
    double impactThresholdG = 0.0; // impacts at or above this damage the body

    SimCargoBody() = default;
    // At rest, intact, worth valueUSD; the mass is at least 1 kg.
    SimCargoBody(std::string label, SimVec3 position, double massKg, double valueUSD, double impactThresholdG);

    bool operator==(const SimCargoBody&) const = default;

    // Advances one frame. The step is clamped to [1/240 s, 0.05 s]; a NaN or infinite dt steps 0.05 s.
    // carryHands is empty when nobody carries the body. Returns this step's floor impact in g
    // (0 without floor contact).
    double step(double dt, double gravityMPS2, const std::vector<SimVec3>& carryHands, double floorY);

    StrictJson::Value toJson() const;
    // Every key required.
    static SimCargoBody fromJson(const StrictJson::Value& json);
};
