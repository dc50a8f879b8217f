/*
 * Writes a finished board score to JSON and reads it back, handing each entry of the cascade to
 * SimCascadeChainStep. Reading restores the stored figures and does not score the board again.
 */
#include "KestruneSimCore/SimCascadeEvaluation.h"

#include "platform/json/StrictJson.h"

StrictJson::Value SimCascadeEvaluation::toJson() const {
    StrictJson::Value stepArray = StrictJson::Value::array();
    // Array order carries meaning: each running total includes the steps before it, so the
    // evaluation order must be kept.
    for (const auto& step : steps) stepArray.push_back(step.toJson());
    return StrictJson::ObjectWriter()
        .put("totalGFLOPS", totalGFLOPS)
        .put("totalMultiplier", totalMultiplier)
        .put("netWatts", netWatts)
        .put("dieTempC", dieTempC)
        .put("thermalThrottled", thermalThrottled)
        .put("synergyCount", synergyCount)
        .put("steps", std::move(stepArray))
        .take();
}

SimCascadeEvaluation SimCascadeEvaluation::fromJson(const StrictJson::Value& json) {
    StrictJson::ObjectReader r(json, "SimCascadeEvaluation");
    SimCascadeEvaluation e;
    e.totalGFLOPS = r.requireDouble("totalGFLOPS");
    e.totalMultiplier = r.requireDouble("totalMultiplier");
    e.netWatts = r.requireDouble("netWatts");
    e.dieTempC = r.requireDouble("dieTempC");
    e.thermalThrottled = r.requireBool("thermalThrottled");
    e.synergyCount = r.requireInt64("synergyCount");
    // Appends to a list that starts empty, so the steps return in stored order.
    for (const auto& step : r.requireArray("steps")) e.steps.push_back(SimCascadeChainStep::fromJson(step));
    return e;
}
