#pragma once
// The facecam's frame shape, drawn by the overlay. Its raw value is also its display label.
#include <array>
#include <optional>
#include <string_view>

#include "platform/json/JsonValue.h"

enum class KelFacecamShapeV1045 {
    freeCutout,  // "Cutout"
    circle,      // "Circle"
    rounded,     // "Rounded"
};

// Every shape, in declaration order.
inline constexpr std::array<KelFacecamShapeV1045, 3> allKelFacecamShapesV1045 = {
    KelFacecamShapeV1045::freeCutout,
    KelFacecamShapeV1045::circle,
    KelFacecamShapeV1045::rounded,
};

// "Cutout", "Circle", "Rounded".
std::string_view rawValue(KelFacecamShapeV1045 shape);

// The shape whose raw value is `text` exactly; empty for any other text.
std::optional<KelFacecamShapeV1045> kelFacecamShapeFromRawValue(std::string_view text);

// JSON form: the raw value as a single text.
StrictJson::Value encodeJson(KelFacecamShapeV1045 shape);
// Throws StrictJson::JsonDecodeError for anything but the raw value of a shape.
KelFacecamShapeV1045 decodeKelFacecamShapeV1045(const StrictJson::Value& value);
