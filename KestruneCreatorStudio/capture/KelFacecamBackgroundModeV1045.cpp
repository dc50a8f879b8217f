/*
 * Turns a facecam background mode into its text and back; encoding, lookup and decoding all go
 * through rawValue(), so a single table decides the spelling in both directions.
 */
#include "KestruneCreatorStudio/capture/KelFacecamBackgroundModeV1045.h"

#include "platform/json/StrictJson.h"

#include <string>

namespace {

// Indexed by the enumerator's numeric value, so the entries must follow declaration order:
// studioBlur is 1 and gives "BG Blur". JSON holding a text no longer listed here fails to decode.
constexpr std::array<std::string_view, 3> kRawValues = {"BG Occlusion", "BG Blur", "Full Cam"};

}  // namespace

std::string_view rawValue(KelFacecamBackgroundModeV1045 mode) { return kRawValues[static_cast<std::size_t>(mode)]; }

std::optional<KelFacecamBackgroundModeV1045> kelFacecamBackgroundModeFromRawValue(std::string_view text) {
    for (KelFacecamBackgroundModeV1045 mode : allKelFacecamBackgroundModesV1045) {
        if (rawValue(mode) == text) return mode;
    }
    return std::nullopt;
}

StrictJson::Value encodeJson(KelFacecamBackgroundModeV1045 mode) { return std::string(rawValue(mode)); }

KelFacecamBackgroundModeV1045 decodeKelFacecamBackgroundModeV1045(const StrictJson::Value& value) {
    const std::string text = StrictJson::toString(value, "facecam background mode");
    if (auto mode = kelFacecamBackgroundModeFromRawValue(text)) return *mode;
    throw StrictJson::JsonDecodeError("Unknown facecam background mode \"" + text + "\"");
}
