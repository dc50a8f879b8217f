#pragma once
// Swing metrics of one still photo, as the swing lab scores them. Angles are degrees rounded to
// 0.1; the confidence is the mean of the two shoulder points, 0..1.
#include <cstdint>
#include <string>

#include "platform/json/JsonValue.h"

struct SwingBiomechanicsReport {
    std::string sourceLabel;            // the caller's label, e.g. the photo's file name
    float detectedPoseConfidence = 0;
    double shoulderTurnDeg = 0;
    double hipRotationDeg = 0;
    double xFactorSeparationDeg = 0;
    double spineTiltDeg = 0;
    double swingPlaneAngleDeg = 0;
    std::string tempoRatio;             // always "3.0 : 1"
    int32_t tourEfficiencyScore = 0;    // 72..98
    std::string coachingNote;

    bool operator==(const SwingBiomechanicsReport&) const = default;

    // Object with one key per field, in field order. Throws StrictJson::JsonEncodeError for a
    // non-finite number.
    StrictJson::Value toJson() const;
    // Every key is required. Throws StrictJson::JsonDecodeError.
    static SwingBiomechanicsReport fromJson(const StrictJson::Value& value);
};
