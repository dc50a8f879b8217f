#pragma once
// What one finished highlight clip is: where it went, its size in pixels and frames, and the texts
// it shows. JSON keys equal the field names, every key required when reading.
#include <cstdint>
#include <string>

#include "platform/json/JsonValue.h"

struct KelViralClipReceiptV1030 {
    std::string outputPath;
    int64_t width = 1080;
    int64_t height = 1920;
    int64_t frameCount = 0;       // frames attempted
    double durationSeconds = 0;   // frameCount / fps
    int64_t fileSizeBytes = 0;    // 0 when the size could not be read
    std::string gameTitle;        // as given, not upper-cased
    std::string highlightHeadline;

    StrictJson::Value toJson() const;
    // Throws StrictJson::JsonDecodeError.
    static KelViralClipReceiptV1030 fromJson(const StrictJson::Value& value);

    bool operator==(const KelViralClipReceiptV1030&) const = default;
};
