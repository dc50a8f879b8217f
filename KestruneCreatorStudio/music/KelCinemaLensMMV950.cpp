/*
 * Keeps each lens's millimetres, f-number and focal length in one constant table, answers the
 * lookups from it, and uses the millimetre number as the JSON form in both directions.
 */
#include "KestruneCreatorStudio/music/KelCinemaLensMMV950.h"

#include <cmath>

#include "platform/json/StrictJson.h"

namespace {

constexpr float kPi = 3.1415925f;

struct LensRow {
    float millimetres;
    float fStop;
    float focalMeters;
};

// Rows must stay in the enum's declaration order, because row() uses the enum value as the index.
constexpr LensRow kLenses[] = {{24.0f, 4.0f, 0.024f}, {35.0f, 2.0f, 0.035f}, {50.0f, 1.4f, 0.05f},
                               {85.0f, 1.2f, 0.085f}};

const LensRow& row(KelCinemaLensMMV950 lens) { return kLenses[static_cast<int>(lens)]; }

}  // namespace

namespace KelCinemaLens {

float rawValue(KelCinemaLensMMV950 lens) { return row(lens).millimetres; }

std::optional<KelCinemaLensMMV950> fromRawValue(float millimetres) {
    for (KelCinemaLensMMV950 lens : allCases) {
        // Exact float equality is enough here, since whole millimetre values are represented
        // exactly; 35.5 or NaN matches no row.
        if (row(lens).millimetres == millimetres) return lens;
    }
    return std::nullopt;
}

float fStopAperture(KelCinemaLensMMV950 lens) { return row(lens).fStop; }

float focalLengthMeters(KelCinemaLensMMV950 lens) { return row(lens).focalMeters; }

float verticalFOVDegrees(KelCinemaLensMMV950 lens) {
    // Half the angle, in radians: the 24 mm lens gives atan(0.5) = 0.4636, which doubles to about
    // 53.1 degrees.
    const float a = std::atan(24.0f / (2.0f * rawValue(lens)));
    return ((a + a) * 180.0f) / kPi;
}

StrictJson::Value toJSON(KelCinemaLensMMV950 lens) { return StrictJson::fromFloat(rawValue(lens)); }

KelCinemaLensMMV950 fromJSON(const StrictJson::Value& json) {
    const auto lens = fromRawValue(StrictJson::toFloat(json, "KelCinemaLensMMV950"));
    if (!lens) throw StrictJson::JsonDecodeError("KelCinemaLensMMV950: no lens of that focal length");
    return *lens;
}

}  // namespace KelCinemaLens
