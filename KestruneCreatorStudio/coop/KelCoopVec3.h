#pragma once
// Three single-precision components: a position in metres, a velocity, a direction or a colour.

struct KelCoopVec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    bool operator==(const KelCoopVec3&) const = default;
};
