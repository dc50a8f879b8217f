#pragma once
// The golf ball both flight models fly: one definition, so the drive kernel and the tour model
// cannot drift apart.
namespace SimGolfBall {

inline constexpr double radiusMeters = 0.021335;
inline constexpr double areaM2 = 0.0014299971341046563;  // pi * radius²
inline constexpr double massKg = 0.04593;

}  // namespace SimGolfBall
