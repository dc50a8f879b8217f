/*
 * Turns the voice self-test's measurements into one JSON object and back. Both directions spell
 * out the same nine keys, so a key renamed in only one of them makes reading throw.
 */
#include "KestruneCreatorStudio/coop/KelLiveVoiceLoopbackAuditV1170.h"

#include "platform/json/StrictJson.h"

StrictJson::Value KelLiveVoiceLoopbackAuditV1170::toJSON() const {
    StrictJson::ObjectWriter w;
    // The two RMS levels and the cutoff are float and use putFloat, paired with requireFloat
    // below; the ratio and the SNR are double and use the plain put.
    w.put("rawPCMBytes", rawPCMBytes)
        .put("adpcmPacketBytes", adpcmPacketBytes)
        .put("compressionRatio", compressionRatio)
        .put("decodedSNRDB", decodedSNRDB)
        .putFloat("spatialLeftRMS", spatialLeftRMS)
        .putFloat("spatialRightRMS", spatialRightRMS)
        .putFloat("wallOccludedCutoffHz", wallOccludedCutoffHz)
        .put("packetRoundTripOK", packetRoundTripOK)
        .put("passed", passed);
    return w.take();
}

KelLiveVoiceLoopbackAuditV1170 KelLiveVoiceLoopbackAuditV1170::fromJSON(const StrictJson::Value& json) {
    StrictJson::ObjectReader r(json, "KelLiveVoiceLoopbackAuditV1170");
    KelLiveVoiceLoopbackAuditV1170 a;
    a.rawPCMBytes = r.requireInt64("rawPCMBytes");
    a.adpcmPacketBytes = r.requireInt64("adpcmPacketBytes");
    a.compressionRatio = r.requireDouble("compressionRatio");
    a.decodedSNRDB = r.requireDouble("decodedSNRDB");
    a.spatialLeftRMS = r.requireFloat("spatialLeftRMS");
    a.spatialRightRMS = r.requireFloat("spatialRightRMS");
    a.wallOccludedCutoffHz = r.requireFloat("wallOccludedCutoffHz");
    a.packetRoundTripOK = r.requireBool("packetRoundTripOK");
    // The verdict is taken as stored, not worked out again from the figures above.
    a.passed = r.requireBool("passed");
    return a;
}
