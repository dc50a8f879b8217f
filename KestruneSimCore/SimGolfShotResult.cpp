/*
 * Converts a drive's outcome to a JSON object and back, with the landing point nested through
 * SimVec3. No units are converted on the way: carry and apex stay in yards while the landing point
 * stays in metres.
 */
#include "KestruneSimCore/SimGolfShotResult.h"

#include "platform/json/StrictJson.h"

StrictJson::Value SimGolfShotResult::toJson() const {
    return StrictJson::ObjectWriter()
        .put("carryYards", carryYards)
        .put("apexYards", apexYards)
        .put("flightSeconds", flightSeconds)
        .put("landingPoint", landingPoint.toJson())
        .take();
}

SimGolfShotResult SimGolfShotResult::fromJson(const StrictJson::Value& json) {
    StrictJson::ObjectReader r(json, "SimGolfShotResult");
    SimGolfShotResult result;
    result.carryYards = r.requireDouble("carryYards");
    result.apexYards = r.requireDouble("apexYards");
    result.flightSeconds = r.requireDouble("flightSeconds");
    result.landingPoint = SimVec3::fromJson(r.requireObject("landingPoint"));
    return result;
}
