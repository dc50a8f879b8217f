#pragma once
// Single-precision vectors of the cinematographer: screen coordinates, ground-plane facings and
// world positions (metres, y up).

struct KelCinemaVec2 {
    float x = 0.0f;
    float y = 0.0f;
};

struct KelCinemaVec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};
