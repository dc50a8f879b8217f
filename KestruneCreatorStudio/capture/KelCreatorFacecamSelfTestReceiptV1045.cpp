/*
 * Converts the receipt to and from a JSON object. Writer and reader spell out the same six keys
 * separately, so a key renamed or added on one side must change on the other too, or a written
 * receipt can no longer be read back.
 */
#include "KestruneCreatorStudio/capture/KelCreatorFacecamSelfTestReceiptV1045.h"

#include "platform/json/StrictJson.h"

StrictJson::Value KelCreatorFacecamSelfTestReceiptV1045::toJson() const {
    StrictJson::ObjectWriter w;
    w.put("proofPNGPath", proofPNGPath)
        .put("bgOcclusionTransparentRatio", bgOcclusionTransparentRatio)
        .put("subjectOpaqueRatio", subjectOpaqueRatio)
        .put("replayKitAvailable", replayKitAvailable)
        .put("dragAndScaleClampedOK", dragAndScaleClampedOK)
        .put("micLevelMeterWorking", micLevelMeterWorking);
    return w.take();
}

KelCreatorFacecamSelfTestReceiptV1045 KelCreatorFacecamSelfTestReceiptV1045::fromJson(const StrictJson::Value& value) {
    StrictJson::ObjectReader r(value, "facecam self-test receipt");
    // Every field is overwritten below, so the struct's defaults never show in a returned receipt;
    // a missing key leaves by exception.
    KelCreatorFacecamSelfTestReceiptV1045 receipt;
    receipt.proofPNGPath = r.requireString("proofPNGPath");
    receipt.bgOcclusionTransparentRatio = r.requireDouble("bgOcclusionTransparentRatio");
    receipt.subjectOpaqueRatio = r.requireDouble("subjectOpaqueRatio");
    receipt.replayKitAvailable = r.requireBool("replayKitAvailable");
    receipt.dragAndScaleClampedOK = r.requireBool("dragAndScaleClampedOK");
    receipt.micLevelMeterWorking = r.requireBool("micLevelMeterWorking");
    return receipt;
}
