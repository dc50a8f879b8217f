#pragma once
// Score of one chip board: totals, thermal state and the cascade of steps in evaluation order.
#include <cstdint>
#include <vector>

#include "KestruneSimCore/SimCascadeChainStep.h"
#include "platform/json/JsonValue.h"

struct SimCascadeEvaluation {
    double totalGFLOPS = 0.0;  // whole number, after throttling
    double totalMultiplier = 1.0;
    double netWatts = 4.0;     // never below the 4 W floor
    double dieTempC = 0.0;
    bool thermalThrottled = false;
    int64_t synergyCount = 0;
    std::vector<SimCascadeChainStep> steps;

    bool operator==(const SimCascadeEvaluation&) const = default;

    StrictJson::Value toJson() const;
    // Every key required.
    static SimCascadeEvaluation fromJson(const StrictJson::Value& json);
};
