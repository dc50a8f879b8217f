#pragma once
// Single-precision position of the arena kernel; y is up, play happens in the x–z plane.
#include "platform/json/JsonValue.h"

struct SimDusktideVec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr SimDusktideVec3() = default;
    constexpr SimDusktideVec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    // Horizontal distance to another point; y is ignored.
    float distanceXZ(const SimDusktideVec3& to) const;

    bool operator==(const SimDusktideVec3&) const = default;

    StrictJson::Value toJson() const;
    static SimDusktideVec3 fromJson(const StrictJson::Value& json);
};
