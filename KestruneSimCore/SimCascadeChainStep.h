#pragma once
// One chip's contribution in the evaluation order of a board, with the board total so far.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/JsonValue.h"

struct SimCascadeChainStep {
    std::string chipID;
    int64_t row = 0;
    int64_t col = 0;
    std::string label;                       // the kind's raw value
    double addedFlops = 0.0;                 // tier factor × base flops
    double appliedMult = 0.0;                // kind bonus, times the synergy factor if one applied
    double runningTotalGFLOPS = 0.0;         // whole number
    std::optional<std::string> synergyName;  // absent when no synergy applied

    bool operator==(const SimCascadeChainStep&) const = default;

    // synergyName is left out when absent.
    StrictJson::Value toJson() const;
    // Every key required but synergyName, which reads as absent when missing or null.
    static SimCascadeChainStep fromJson(const StrictJson::Value& json);
};
