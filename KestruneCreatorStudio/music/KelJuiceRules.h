#pragma once
// Tuning shared by the game-feel kernel and controller.
#include <cmath>

#include "KestruneCreatorStudio/music/KelNaNIgnoringMath.h"

namespace KelJuiceRules {

// Impact strength within 0.05..1; a NaN intensity counts as full strength.
inline double impactIntensity(double intensity) {
    return intensity >= 1.0 || intensity != intensity ? 1.0 : KelNaNIgnoring::max(intensity, 0.05);
}

// Frame time within 1/240 .. 0.05 s. A NaN step counts as the shortest one, so it can never
// poison the clocks or the timers.
inline double frameTime(double dt) {
    if (dt != dt || dt <= 1.0 / 240.0) return 1.0 / 240.0;
    if (dt > 0.05) return 0.05;
    return dt;
}

// A hit-stop length that can run out: non-finite requests are ignored (treated as none).
inline double hitStopRequest(double seconds) { return std::isfinite(seconds) ? seconds : 0.0; }

// Springs a squash factor back toward 1.
inline double relaxSquash(double scale, double dt) {
    return scale + (1.0 - scale) * KelNaNIgnoring::min(14.0 * dt, 1.0);
}

}  // namespace KelJuiceRules
