/*
 * Applies impacts and their per-frame decay to a small set of numbers, using the shared rules for
 * input limits and squash relaxation, and leaves the shake motion to the caller.
 */
#include "KestruneCreatorStudio/music/KelJuicePhysicsKernelV1030.h"

#include "KestruneCreatorStudio/music/KelJuiceRules.h"

namespace NaN = KelNaNIgnoring;

void KelJuicePhysicsKernelV1030::triggerImpact(double intensity, double hitStopSeconds) {
    const double i = KelJuiceRules::impactIntensity(intensity);
    trauma = NaN::min(trauma + 0.85 * i, 1.0);
    // Overlapping hits keep the longer freeze: 0.08 s left and a request for 0.05 s stays 0.08 s.
    hitStopRemaining = NaN::max(hitStopRemaining, KelJuiceRules::hitStopRequest(hitStopSeconds));
    squashScaleX = 1.0 + 0.28 * i;
    squashScaleY = NaN::max(1.0 - 0.24 * i, 0.68);
    totalImpactCount += 1;
}

bool KelJuicePhysicsKernelV1030::step(double dt) {
    dt = KelJuiceRules::frameTime(dt);
    if (hitStopRemaining > 0) hitStopRemaining = NaN::max(hitStopRemaining - dt, 0.0);
    trauma = NaN::max(trauma - 1.9 * dt, 0.0);
    squashScaleX = KelJuiceRules::relaxSquash(squashScaleX, dt);
    squashScaleY = KelJuiceRules::relaxSquash(squashScaleY, dt);
    return hitStopRemaining > 0.0001;
}
