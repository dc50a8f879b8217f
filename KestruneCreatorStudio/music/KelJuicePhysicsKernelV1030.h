#pragma once
// Game-feel state for engines that draw themselves: trauma for screen shake, hit-stop, and squash
// and stretch that springs back to 1. A plain value; call triggerImpact on a hit, step once a frame.
#include <cstdint>

struct KelJuicePhysicsKernelV1030 {
    double trauma = 0;            // shake energy 0..1
    double hitStopRemaining = 0;  // seconds of freeze left
    double squashScaleX = 1;
    double squashScaleY = 1;
    int64_t totalImpactCount = 0;

    // Adds 0.85 x intensity of trauma (capped at 1), extends the hit-stop to at least
    // `hitStopSeconds` (never shortens it; a non-finite length is ignored) and squashes.
    void triggerImpact(double intensity, double hitStopSeconds);

    // Advances by dt clamped to 1/240 .. 0.05 s (NaN counts as 1/240); true while more than
    // 0.0001 s of hit-stop remains.
    bool step(double dt);
};
