#pragma once
// The score of one documentary-style footage frame, with its verdict text and payout.
#include <cstdint>
#include <string>

#include "platform/json/JsonValue.h"

struct KelDocumentaryShotScoreV950 {
    float compositionScore01 = 0.0f;  // 0..1, rule of thirds
    float proximityScore01 = 0.0f;    // 0.1..1, best at 12 m
    float rarityMultiplier = 1.0f;    // 1..3.5
    int64_t totalViralScore = 0;
    int64_t estimatedPayoutUSD = 0;   // four times the total
    std::string verdict;

    // Keys equal the field names; reading requires every key (StrictJson errors otherwise).
    StrictJson::Value toJSON() const;
    static KelDocumentaryShotScoreV950 fromJSON(const StrictJson::Value& json);

    bool operator==(const KelDocumentaryShotScoreV950&) const = default;
};
