#pragma once
// The facecam's background treatment. Its raw value is also its display label.
#include <array>
#include <optional>
#include <string_view>

#include "platform/json/JsonValue.h"

enum class KelFacecamBackgroundModeV1045 {
    cutoutNoBackground,  // "BG Occlusion": person kept, background fully transparent
    studioBlur,          // "BG Blur": person kept, background a Gaussian blur of the frame
    fullCamera,          // "Full Cam": the whole camera frame, no segmentation
};

// Every mode, in declaration order.
inline constexpr std::array<KelFacecamBackgroundModeV1045, 3> allKelFacecamBackgroundModesV1045 = {
    KelFacecamBackgroundModeV1045::cutoutNoBackground,
    KelFacecamBackgroundModeV1045::studioBlur,
    KelFacecamBackgroundModeV1045::fullCamera,
};

// "BG Occlusion", "BG Blur", "Full Cam".
std::string_view rawValue(KelFacecamBackgroundModeV1045 mode);

// The mode whose raw value is `text` exactly; empty for any other text.
std::optional<KelFacecamBackgroundModeV1045> kelFacecamBackgroundModeFromRawValue(std::string_view text);

// JSON form: the raw value as a single text.
StrictJson::Value encodeJson(KelFacecamBackgroundModeV1045 mode);
// Throws StrictJson::JsonDecodeError for anything but the raw value of a mode.
KelFacecamBackgroundModeV1045 decodeKelFacecamBackgroundModeV1045(const StrictJson::Value& value);
