#pragma once
// One prop of a raid map, placed in the host's world frame (y up).
#include <string>

#include "platform/json/JsonValue.h"

struct KelUGCPropPlacementV1175 {
    std::string id;  // names the prop within its map
    std::string label;
    std::string meshKind;  // "barrel", "crate", ...
    float x = 0, y = 0, z = 0;
    float yawRad = 0;
    float scale = 1;

    KelUGCPropPlacementV1175() = default;
    KelUGCPropPlacementV1175(std::string id, std::string label, std::string meshKind, float x, float y, float z,
                             float yawRad, float scale);

    StrictJson::Value toJson() const;
    // Throws StrictJson::JsonDecodeError.
    static KelUGCPropPlacementV1175 fromJson(const StrictJson::Value& v);

    bool operator==(const KelUGCPropPlacementV1175&) const = default;
};
