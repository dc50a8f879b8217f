/*
 * Writes a shot result as a JSON object and reads it back. The two methods are mirror images that
 * share nothing but the key strings, so a renamed or added field has to change in both, or results
 * written by one will not be read correctly by the other.
 */
#include "KestruneLaunchMonitorIO/TourShotSimulationResult.h"

#include "platform/json/StrictJson.h"

StrictJson::Value TourShotSimulationResult::toJson() const {
    StrictJson::Value points = StrictJson::Value::array();
    // Each point becomes an array of three in x, y, z order, the order fromJson indexes. An empty
    // trajectory gives an empty array.
    for (const auto& p : trajectoryPointsMeters) {
        points.push_back(StrictJson::Value::array(
            {StrictJson::fromFloat(p[0]), StrictJson::fromFloat(p[1]), StrictJson::fromFloat(p[2])}));
    }
    StrictJson::ObjectWriter w;
    w.put("clubName", clubName)
        .put("ballSpeedMPH", ballSpeedMPH)
        .put("launchAngleDeg", launchAngleDeg)
        .put("horizontalLaunchDeg", horizontalLaunchDeg)
        .put("totalSpinRPM", totalSpinRPM)
        .put("spinAxisDeg", spinAxisDeg)
        .put("clubSpeedMPH", clubSpeedMPH)
        .put("smashFactor", smashFactor)
        .put("carryYards", carryYards)
        .put("totalYards", totalYards)
        .put("apexFeet", apexFeet)
        .put("offlineYards", offlineYards)
        .put("descentAngleDeg", descentAngleDeg)
        .put("hangTimeSeconds", hangTimeSeconds)
        .put("landingLie", landingLie.toJson())
        .put("holedOut", holedOut)
        .put("simCoreBaselineCarryYards", simCoreBaselineCarryYards)
        .put("trajectoryPointsMeters", std::move(points));
    return w.take();
}

// Takes the figures as stored: nothing here rounds them again or checks them against each other.
// The result is built in a local, so an exception leaves the caller without a half-filled one.
TourShotSimulationResult TourShotSimulationResult::fromJson(const StrictJson::Value& value) {
    StrictJson::ObjectReader r(value, "TourShotSimulationResult");
    TourShotSimulationResult s;
    s.clubName = r.requireString("clubName");
    s.ballSpeedMPH = r.requireDouble("ballSpeedMPH");
    s.launchAngleDeg = r.requireDouble("launchAngleDeg");
    s.horizontalLaunchDeg = r.requireDouble("horizontalLaunchDeg");
    s.totalSpinRPM = r.requireDouble("totalSpinRPM");
    s.spinAxisDeg = r.requireDouble("spinAxisDeg");
    s.clubSpeedMPH = r.requireDouble("clubSpeedMPH");
    s.smashFactor = r.requireDouble("smashFactor");
    s.carryYards = r.requireDouble("carryYards");
    s.totalYards = r.requireDouble("totalYards");
    s.apexFeet = r.requireDouble("apexFeet");
    s.offlineYards = r.requireDouble("offlineYards");
    s.descentAngleDeg = r.requireDouble("descentAngleDeg");
    s.hangTimeSeconds = r.requireDouble("hangTimeSeconds");
    // The lie goes through its own conversion, the counterpart of the toJson call used when
    // writing.
    s.landingLie = GolfSurfaceLie::fromJson(r.require("landingLie"));
    s.holedOut = r.requireBool("holedOut");
    s.simCoreBaselineCarryYards = r.requireDouble("simCoreBaselineCarryYards");
    const auto& points = r.requireArray("trajectoryPointsMeters");
    s.trajectoryPointsMeters.reserve(points.size());
    for (const auto& point : points) {
        // The type is tested before the size, and both before any indexing, so point[0] to
        // point[2] exist below. Two or four numbers are refused, not padded or cut.
        if (!point.is_array() || point.size() != 3) {
            throw StrictJson::JsonDecodeError(
                "TourShotSimulationResult.trajectoryPointsMeters: expected arrays of three numbers");
        }
        s.trajectoryPointsMeters.push_back({StrictJson::toFloat(point[0], "trajectoryPointsMeters"),
                                            StrictJson::toFloat(point[1], "trajectoryPointsMeters"),
                                            StrictJson::toFloat(point[2], "trajectoryPointsMeters")});
    }
    return s;
}
