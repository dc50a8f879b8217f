#pragma once
// The cinematographer's four lenses, named by focal length in millimetres (the raw value).
#include <array>
#include <optional>

#include "platform/json/JsonValue.h"

enum class KelCinemaLensMMV950 { wide24mm, cinema35mm, standard50mm, portrait85mm };

namespace KelCinemaLens {

inline constexpr std::array<KelCinemaLensMMV950, 4> allCases = {
    KelCinemaLensMMV950::wide24mm, KelCinemaLensMMV950::cinema35mm, KelCinemaLensMMV950::standard50mm,
    KelCinemaLensMMV950::portrait85mm};

// Focal length in millimetres: 24, 35, 50, 85.
float rawValue(KelCinemaLensMMV950 lens);
// The lens of exactly that focal length, or none.
std::optional<KelCinemaLensMMV950> fromRawValue(float millimetres);

float fStopAperture(KelCinemaLensMMV950 lens);
float focalLengthMeters(KelCinemaLensMMV950 lens);
// 2 atan(24 / (2 mm)) in degrees, for a 24 mm high sensor.
float verticalFOVDegrees(KelCinemaLensMMV950 lens);

// Encoded as its raw number; decoding any other number throws StrictJson::JsonDecodeError.
StrictJson::Value toJSON(KelCinemaLensMMV950 lens);
KelCinemaLensMMV950 fromJSON(const StrictJson::Value& json);

}  // namespace KelCinemaLens
