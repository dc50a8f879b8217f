#pragma once
// Double-precision 3-vector shared by the simulation kernels and their records.
#include <cmath>

#include "platform/json/JsonValue.h"

struct SimVec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    static const SimVec3 zero;

    // Euclidean length, sqrt(x² + y² + z²).
    double length() const { return std::sqrt(x * x + y * y + z * z); }

    SimVec3 operator+(const SimVec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    SimVec3 operator-(const SimVec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    SimVec3 operator*(double s) const { return {x * s, y * s, z * s}; }
    bool operator==(const SimVec3&) const = default;

    // {"x": .., "y": .., "z": ..}; throws StrictJson::JsonEncodeError for a non-finite component.
    StrictJson::Value toJson() const;
    // All three keys required; throws StrictJson::JsonDecodeError otherwise.
    static SimVec3 fromJson(const StrictJson::Value& json);
};

inline constexpr SimVec3 SimVec3::zero{0.0, 0.0, 0.0};
