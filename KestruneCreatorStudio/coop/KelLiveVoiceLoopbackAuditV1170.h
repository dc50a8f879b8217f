#pragma once
// What the voice self-test measured: codec size and fidelity, the panning and wall tests, and the
// player-state packet round trip, with the overall verdict.
#include <cstdint>

#include "platform/json/JsonValue.h"

struct KelLiveVoiceLoopbackAuditV1170 {
    int64_t rawPCMBytes = 0;       // the test block as 16-bit PCM
    int64_t adpcmPacketBytes = 0;  // its voice packet
    double compressionRatio = 0;   // rounded to 2 decimals
    double decodedSNRDB = 0;       // rounded to 1 decimal
    float spatialLeftRMS = 0;
    float spatialRightRMS = 0;
    float wallOccludedCutoffHz = 0;  // low-pass cutoff for two walls
    bool packetRoundTripOK = false;
    bool passed = false;

    // One object keyed by the field names; reading requires every key and throws
    // StrictJson::JsonDecodeError otherwise.
    StrictJson::Value toJSON() const;
    static KelLiveVoiceLoopbackAuditV1170 fromJSON(const StrictJson::Value& json);

    bool operator==(const KelLiveVoiceLoopbackAuditV1170&) const = default;
};
