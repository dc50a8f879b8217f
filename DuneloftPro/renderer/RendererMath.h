/*
 * Plain value types and inline functions, free of shared state, with which vectors are combined
 * and transforms chained.
 */
#pragma once
// Single-precision vectors and column-major 4 x 4 matrices for the renderer's camera and meshes.
#include <cmath>

namespace RendererMath {

struct Float3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

inline Float3 operator+(Float3 a, Float3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Float3 operator-(Float3 a, Float3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Float3 operator*(Float3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(Float3 a, Float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Order matters: x cross y gives +z, and swapping the arguments flips the sign.
inline Float3 cross(Float3 a, Float3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(Float3 a) { return std::sqrt(dot(a, a)); }
// A zero vector comes back unchanged instead of being divided by zero, so the result is not
// guaranteed to have length 1.
inline Float3 normalize(Float3 a) {
    const float n = length(a);
    return n > 0.0f ? a * (1.0f / n) : a;
}

// Column-major: element (row r, column c) is m[c * 4 + r].
struct Float4x4 {
    // A new matrix is all zeros, not the identity. at(0, 3) is m[12].
    float m[16] = {};
    float at(int row, int column) const { return m[column * 4 + row]; }
    float& at(int row, int column) { return m[column * 4 + row]; }
};

// With column vectors, a * b applies b first and then a.
inline Float4x4 operator*(const Float4x4& a, const Float4x4& b) {
    Float4x4 r;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a.at(row, k) * b.at(k, column);
            r.at(row, column) = sum;
        }
    }
    return r;
}

}  // namespace RendererMath
