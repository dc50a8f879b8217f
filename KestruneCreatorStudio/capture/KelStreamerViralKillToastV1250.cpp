/*
 * Builds the kill toast's view tree and computes the eased progress that drives its fade and
 * scale. The result of transitionProgress() is meant as the argument of body(), and
 * removalFinished() tells when the fade-out has run its time. Nothing is remembered between calls,
 * so the caller keeps the insertion and removal times.
 */
#include "KestruneCreatorStudio/capture/KelStreamerViralKillToastV1250.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/core/Utf8Text.h"

namespace {

using ui::Color;
using ui::Shape;
using ui::V;
using ui::Weight;

const Color kOrange = Color::orange();
const Color kCyan(0.196f, 0.678f, 0.902f);
const Color kRed(1.0f, 0.231f, 0.188f);
// A thin, see-through capsule stands in for a blurred material.
const Color kMaterial(0.16f, 0.17f, 0.20f, 0.42f);

constexpr float kSpacing = 8;
constexpr float kTracking = 0.8f;

// One text view per user-perceived character, spaced by the tracking: the UI layer has no letter
// spacing.
V tracked(const std::string& s, ui::FontSpec f, Color c, float tracking) {
    std::vector<V> letters;
    std::string rest = Utf8Text::replaceInvalid(s);
    while (!rest.empty()) {
        std::string letter = Utf8Text::cutToGraphemes(rest, 1);
        // Stops the loop when no character could be cut; otherwise rest would never shrink.
        if (letter.empty()) break;
        // Must come before the move below, while letter still has the size to erase.
        rest.erase(0, letter.size());
        letters.push_back(ui::text(std::move(letter), f, c));
    }
    return ui::hstack(std::move(letters), tracking, ui::VAlign::firstBaseline);
}

// Smoothstep, flat at both ends: 0.25 gives 0.15625 and 0.5 gives 0.5. Times outside the
// transition clamp to 0 or 1.
float eased(double t) {
    const double x = std::clamp(t, 0.0, 1.0);
    return static_cast<float>(x * x * (3 - 2 * x));
}

}  // namespace

ui::V KelStreamerViralKillToastV1250::body(float transition) const {
    if (!callout || callout->empty()) return ui::empty();
    const Color accent = clipBookmarked ? kOrange : kCyan;
    std::vector<V> row;
    row.push_back(ui::icon(clipBookmarked ? "flame.fill" : "scope", ui::font(13, Weight::heavy), accent));
    row.push_back(tracked(*callout, calloutFont, Color::white(), kTracking));
    if (clipBookmarked) {
        row.push_back(ui::text("CLIP READY", badgeFont, Color::white())
                          .padding(6, 2)
                          .background(kRed.opacity(0.85f), Shape::capsule()));
    }
    // std::clamp would let a NaN through, so any non-finite value shows the toast fully in.
    // Halfway, p = 0.5 gives a scale of 0.94.
    const float p = std::isfinite(transition) ? std::clamp(transition, 0.0f, 1.0f) : 1.0f;
    return ui::hstack(std::move(row), kSpacing, ui::VAlign::center)
        .padding(14, 7)
        .background(kMaterial, Shape::capsule())
        .stroke(accent.opacity(0.65f), 1.2f, Shape::capsule())
        .shadow(Color::black(0.5f), 10, 0, 4, Shape::capsule())
        .scaleEffect(transitionScale + (1.0f - transitionScale) * p)
        .opacity(p);
}

float KelStreamerViralKillToastV1250::transitionProgress(double now, double insertedAt,
                                                         std::optional<double> removedAt) {
    auto in = [&](double t) { return eased((t - insertedAt) / transitionSeconds); };
    if (!removedAt) return in(now);
    // Freezes the insertion at the moment of removal, then fades from there. Inserted at 0 and
    // removed at 0.175, the toast starts from 0.5; at 0.35 it is at 0.25.
    const float from = in(*removedAt);
    return from * (1.0f - eased((now - *removedAt) / transitionSeconds));
}

bool KelStreamerViralKillToastV1250::removalFinished(double now, double removedAt) {
    return now - removedAt >= transitionSeconds;
}
