#pragma once
// What one facecam self-test measured and where its proof image went. JSON keys equal the field
// names, every key required when reading.
#include <string>

#include "platform/json/JsonValue.h"

struct KelCreatorFacecamSelfTestReceiptV1045 {
    std::string proofPNGPath;
    double bgOcclusionTransparentRatio = 0;  // share of the cut-out's pixels with alpha below 12
    double subjectOpaqueRatio = 0;           // share with alpha above 240
    bool replayKitAvailable = true;
    bool dragAndScaleClampedOK = true;
    bool micLevelMeterWorking = true;

    StrictJson::Value toJson() const;
    // Throws StrictJson::JsonDecodeError.
    static KelCreatorFacecamSelfTestReceiptV1045 fromJson(const StrictJson::Value& value);

    bool operator==(const KelCreatorFacecamSelfTestReceiptV1045&) const = default;
};
