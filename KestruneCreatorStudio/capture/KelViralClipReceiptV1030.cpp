/*
 * Turns a clip receipt into a JSON object and back, both ways spelling the same eight keys, so
 * what toJson writes can be read by fromJson.
 */
#include "KestruneCreatorStudio/capture/KelViralClipReceiptV1030.h"

#include "platform/json/StrictJson.h"

StrictJson::Value KelViralClipReceiptV1030::toJson() const {
    StrictJson::ObjectWriter w;
    w.put("outputPath", outputPath)
        .put("width", width)
        .put("height", height)
        .put("frameCount", frameCount)
        .put("durationSeconds", durationSeconds)
        .put("fileSizeBytes", fileSizeBytes)
        .put("gameTitle", gameTitle)
        .put("highlightHeadline", highlightHeadline);
    return w.take();
}

KelViralClipReceiptV1030 KelViralClipReceiptV1030::fromJson(const StrictJson::Value& value) {
    StrictJson::ObjectReader r(value, "clip receipt");
    // The struct's defaults, such as 1080 by 1920, never survive a read: each field below is
    // overwritten, or its require call throws and no receipt is returned.
    KelViralClipReceiptV1030 receipt;
    receipt.outputPath = r.requireString("outputPath");
    receipt.width = r.requireInt64("width");
    receipt.height = r.requireInt64("height");
    receipt.frameCount = r.requireInt64("frameCount");
    receipt.durationSeconds = r.requireDouble("durationSeconds");
    receipt.fileSizeBytes = r.requireInt64("fileSizeBytes");
    receipt.gameTitle = r.requireString("gameTitle");
    receipt.highlightHeadline = r.requireString("highlightHeadline");
    return receipt;
}
