#pragma once
// One chip placed on a board cell; tier 1 is the base tier.
#include <cstdint>
#include <string>

#include "KestruneSimCore/SimChipModuleKind.h"
#include "platform/json/JsonValue.h"

struct SimPlacedChip {
    std::string id;
    SimChipModuleKind kind = SimChipModuleKind::transistorArray;
    int64_t row = 0;
    int64_t col = 0;
    int64_t tier = 1;

    bool operator==(const SimPlacedChip&) const = default;

    // Keys "id", "kind" (raw value), "row", "col", "tier".
    StrictJson::Value toJson() const;
    // Every key required; an unknown kind fails with StrictJson::JsonDecodeError.
    static SimPlacedChip fromJson(const StrictJson::Value& json);
};
