/*
 * Maps a swing report to a JSON object and back, one key per field. Each reader call has to match
 * the type its writer call used, and each key its spelling, since reading accepts no absent field.
 */
#include "DuneloftPro/course/SwingBiomechanicsReport.h"

#include "platform/json/StrictJson.h"

StrictJson::Value SwingBiomechanicsReport::toJson() const {
    StrictJson::ObjectWriter w;
    w.put("sourceLabel", sourceLabel)
        .putFloat("detectedPoseConfidence", detectedPoseConfidence)
        .put("shoulderTurnDeg", shoulderTurnDeg)
        .put("hipRotationDeg", hipRotationDeg)
        .put("xFactorSeparationDeg", xFactorSeparationDeg)
        .put("spineTiltDeg", spineTiltDeg)
        .put("swingPlaneAngleDeg", swingPlaneAngleDeg)
        .put("tempoRatio", tempoRatio)
        .put("tourEfficiencyScore", tourEfficiencyScore)
        .put("coachingNote", coachingNote);
    return w.take();
}

SwingBiomechanicsReport SwingBiomechanicsReport::fromJson(const StrictJson::Value& value) {
    const StrictJson::ObjectReader r(value, "SwingBiomechanicsReport");
    SwingBiomechanicsReport report;
    report.sourceLabel = r.requireString("sourceLabel");
    report.detectedPoseConfidence = r.requireFloat("detectedPoseConfidence");
    report.shoulderTurnDeg = r.requireDouble("shoulderTurnDeg");
    report.hipRotationDeg = r.requireDouble("hipRotationDeg");
    report.xFactorSeparationDeg = r.requireDouble("xFactorSeparationDeg");
    report.spineTiltDeg = r.requireDouble("spineTiltDeg");
    report.swingPlaneAngleDeg = r.requireDouble("swingPlaneAngleDeg");
    // The ratio is display text such as "3.0 : 1", so it is read as a string and not as a number.
    report.tempoRatio = r.requireString("tempoRatio");
    report.tourEfficiencyScore = r.requireInt32("tourEfficiencyScore");
    report.coachingNote = r.requireString("coachingNote");
    return report;
}
