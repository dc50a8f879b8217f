/*
 * Converts one chip's step to a JSON object and back; both directions use the same key names, so a
 * renamed or added key must change in both.
 */
#include "KestruneSimCore/SimCascadeChainStep.h"

#include "platform/json/StrictJson.h"

StrictJson::Value SimCascadeChainStep::toJson() const {
    StrictJson::ObjectWriter w;
    w.put("chipID", chipID)
        .put("row", row)
        .put("col", col)
        .put("label", label)
        .put("addedFlops", addedFlops)
        .put("appliedMult", appliedMult)
        .put("runningTotalGFLOPS", runningTotalGFLOPS)
        .putOptional("synergyName", synergyName);
    return w.take();
}

SimCascadeChainStep SimCascadeChainStep::fromJson(const StrictJson::Value& json) {
    StrictJson::ObjectReader r(json, "SimCascadeChainStep");
    SimCascadeChainStep step;
    step.chipID = r.requireString("chipID");
    step.row = r.requireInt64("row");
    step.col = r.requireInt64("col");
    step.label = r.requireString("label");
    step.addedFlops = r.requireDouble("addedFlops");
    step.appliedMult = r.requireDouble("appliedMult");
    step.runningTotalGFLOPS = r.requireDouble("runningTotalGFLOPS");
    // Read as an optional so that a step without a synergy comes back as nullopt, which operator==
    // treats as different from an empty name.
    step.synergyName = r.optionalString("synergyName");
    return step;
}
