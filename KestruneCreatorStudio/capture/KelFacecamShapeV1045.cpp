/*
 * Writes a facecam shape as text and finds it again by searching the same table, for display,
 * lookup and JSON.
 */
#include "KestruneCreatorStudio/capture/KelFacecamShapeV1045.h"

#include "platform/json/StrictJson.h"

#include <string>

namespace {

// The position is the enumerator's value, circle being 1, so reordering either list alone swaps
// the shapes' texts.
constexpr std::array<std::string_view, 3> kRawValues = {"Cutout", "Circle", "Rounded"};

}  // namespace

std::string_view rawValue(KelFacecamShapeV1045 shape) { return kRawValues[static_cast<std::size_t>(shape)]; }

// Compares the whole text with its case: "circle" finds nothing, which the JSON decoder turns into
// an exception.
std::optional<KelFacecamShapeV1045> kelFacecamShapeFromRawValue(std::string_view text) {
    for (KelFacecamShapeV1045 shape : allKelFacecamShapesV1045) {
        if (rawValue(shape) == text) return shape;
    }
    return std::nullopt;
}

StrictJson::Value encodeJson(KelFacecamShapeV1045 shape) { return std::string(rawValue(shape)); }

KelFacecamShapeV1045 decodeKelFacecamShapeV1045(const StrictJson::Value& value) {
    const std::string text = StrictJson::toString(value, "facecam shape");
    if (auto shape = kelFacecamShapeFromRawValue(text)) return *shape;
    throw StrictJson::JsonDecodeError("Unknown facecam shape \"" + text + "\"");
}
