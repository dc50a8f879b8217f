/*
 * Converts a shot score to a JSON object and back through one set of keys, so a key changed in the
 * writer must change in the reader too.
 */
#include "KestruneCreatorStudio/music/KelDocumentaryShotScoreV950.h"

#include "platform/json/StrictJson.h"

StrictJson::Value KelDocumentaryShotScoreV950::toJSON() const {
    StrictJson::ObjectWriter w;
    w.putFloat("compositionScore01", compositionScore01)
        .putFloat("proximityScore01", proximityScore01)
        .putFloat("rarityMultiplier", rarityMultiplier)
        .put("totalViralScore", totalViralScore)
        .put("estimatedPayoutUSD", estimatedPayoutUSD)
        .put("verdict", verdict);
    return w.take();
}

KelDocumentaryShotScoreV950 KelDocumentaryShotScoreV950::fromJSON(const StrictJson::Value& json) {
    // Values are taken as stored: the payout and verdict are not recomputed from the total, so an
    // edited document can hold a combination that scoring would not produce.
    StrictJson::ObjectReader r(json, "KelDocumentaryShotScoreV950");
    KelDocumentaryShotScoreV950 s;
    s.compositionScore01 = r.requireFloat("compositionScore01");
    s.proximityScore01 = r.requireFloat("proximityScore01");
    s.rarityMultiplier = r.requireFloat("rarityMultiplier");
    s.totalViralScore = r.requireInt64("totalViralScore");
    s.estimatedPayoutUSD = r.requireInt64("estimatedPayoutUSD");
    s.verdict = r.requireString("verdict");
    return s;
}
