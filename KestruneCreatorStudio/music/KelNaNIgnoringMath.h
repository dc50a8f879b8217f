#pragma once
// Minimum, maximum and clamp that ignore a NaN operand and return the other one, so a NaN from a
// caller never wins a comparison (std::min/std::max return whichever operand comes first).

namespace KelNaNIgnoring {

template <typename T>
constexpr T min(T a, T b) {
    if (a != a) return b;
    if (b != b) return a;
    return b < a ? b : a;
}

template <typename T>
constexpr T max(T a, T b) {
    if (a != a) return b;
    if (b != b) return a;
    return b > a ? b : a;
}

// max then min: a NaN value gives lo.
template <typename T>
constexpr T clamp(T value, T lo, T hi) {
    return KelNaNIgnoring::min(KelNaNIgnoring::max(value, lo), hi);
}

}  // namespace KelNaNIgnoring
