/*
 * Turns impacts into decaying feedback state for a view. triggerImpact raises trauma, hit-stop and
 * squash and may add a popup; step then runs the decay once a frame and derives the shake from the
 * trauma. Both call onChange synchronously after their updates, so the callback sees a finished
 * state.
 */
#include "KestruneCreatorStudio/music/KelGameFeelJuiceControllerV1030.h"

#include <algorithm>
#include <cmath>

#include "KestruneCreatorStudio/music/KelJuiceRules.h"

namespace NaN = KelNaNIgnoring;

void KelGameFeelJuiceControllerV1030::triggerImpact(double intensity, double hitStopSeconds,
                                                    const std::optional<std::string>& popupText, uint32_t popupHex,
                                                    KelJuicePoint normalizedPos) {
    const double i = KelJuiceRules::impactIntensity(intensity);
    // Trauma accumulates over impacts while squash is overwritten by the latest one: intensity 0.5
    // adds 0.425 trauma and sets the scales to 1.14 and 0.88.
    trauma = NaN::min(trauma + 0.85 * i, 1.0);
    hitStopRemaining = NaN::max(hitStopRemaining, KelJuiceRules::hitStopRequest(hitStopSeconds));
    squashScaleX = 1.0 + 0.28 * i;
    squashScaleY = NaN::max(1.0 - 0.24 * i, 0.68);
    totalImpactCount += 1;
    if (popupText) {
        popups.emplace_back(*popupText, popupHex, normalizedPos.x, normalizedPos.y, popupLifetimeSec);
        // New popups join at the back, so trimming the front drops the oldest and keeps the newest
        // 12.
        if (popups.size() > maxPopups) popups.erase(popups.begin(), popups.end() - maxPopups);
    }
    if (onChange) onChange(*this);
}

bool KelGameFeelJuiceControllerV1030::step(double dt) {
    const double traumaBefore = trauma;
    const KelJuiceSize offsetBefore = shakeOffset;
    const double angleBefore = shakeAngleDeg;
    const double hitStopBefore = hitStopRemaining;
    const double squashXBefore = squashScaleX;
    const double squashYBefore = squashScaleY;

    dt = KelJuiceRules::frameTime(dt);
    elapsed_ += dt;
    if (hitStopRemaining > 0) hitStopRemaining = NaN::max(hitStopRemaining - dt, 0.0);
    if (trauma > 0.001) {
        const double t2 = trauma * trauma;
        const double e = elapsed_;
        // The squared trauma makes weak shakes fade fast: at 0.5 the horizontal swing is at most
        // 0.25 x 18 = 4.5 points. The shake uses the trauma from before this frame's decay.
        shakeOffset = {t2 * (std::sin(78.0 * e) * 18.0), t2 * (std::cos(93.0 * e) * 14.0)};
        shakeAngleDeg = t2 * (std::sin(64.0 * e) * 2.6);
        trauma = NaN::max(trauma - 1.9 * dt, 0.0);
    } else {
        shakeOffset = {0, 0};
        shakeAngleDeg = 0;
    }
    squashScaleX = KelJuiceRules::relaxSquash(squashScaleX, dt);
    squashScaleY = KelJuiceRules::relaxSquash(squashScaleY, dt);
    // Taken before expiry, so the frame that removes the last popup still notifies.
    const bool hadPopups = !popups.empty();
    for (auto& p : popups) {
        p.age += dt;
        // Smaller y is higher on screen; over 1.35 s a popup climbs about 0.115 of the height.
        p.normalizedY -= 0.085 * dt;
    }
    std::erase_if(popups, [](const KelJuiceFloatingPopupV1030& p) { return p.age >= p.lifetime; });

    const bool changed = hadPopups || trauma != traumaBefore || !(shakeOffset == offsetBefore) ||
                         shakeAngleDeg != angleBefore || hitStopRemaining != hitStopBefore ||
                         squashScaleX != squashXBefore || squashScaleY != squashYBefore;
    if (changed && onChange) onChange(*this);
    return hitStopRemaining > 0.0001;
}
