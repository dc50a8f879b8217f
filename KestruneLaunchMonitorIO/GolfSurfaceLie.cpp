/*
 * Keeps the display string and the bounce and roll figures of each lie in one table indexed by the
 * enum value. JSON uses the same strings in both directions, so a lie written by toJson reads back
 * as itself.
 */
#include "KestruneLaunchMonitorIO/GolfSurfaceLie.h"

#include <string>

#include "platform/json/StrictJson.h"

namespace {

struct LieRow {
    std::string_view raw;
    double restitution;
    double rollFriction;
};

// The order must match GolfSurfaceLie::Value, because row() indexes by it and fromRawValue casts
// the position back: "Rough" is found at 2, which is rough.
constexpr LieRow kLieTable[] = {
    {"Tee Box", 0.42, 0.16},
    {"Fairway", 0.42, 0.16},
    {"Rough", 0.24, 0.44},
    {"Sand Bunker", 0.08, 0.85},
    {"Putting Green", 0.34, 0.075},
    {"Water Hazard", 0.0, 1.0},
};

const LieRow& row(GolfSurfaceLie lie) { return kLieTable[static_cast<GolfSurfaceLie::Value>(lie)]; }

}  // namespace

std::string_view GolfSurfaceLie::rawValue() const { return row(*this).raw; }

std::optional<GolfSurfaceLie> GolfSurfaceLie::fromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < std::size(kLieTable); ++i) {
        if (kLieTable[i].raw == raw) return GolfSurfaceLie(static_cast<Value>(i));
    }
    return std::nullopt;
}

double GolfSurfaceLie::restitution() const { return row(*this).restitution; }

double GolfSurfaceLie::rollFriction() const { return row(*this).rollFriction; }

StrictJson::Value GolfSurfaceLie::toJson() const { return StrictJson::Value(std::string(rawValue())); }

GolfSurfaceLie GolfSurfaceLie::fromJson(const StrictJson::Value& value) {
    std::string raw = StrictJson::toString(value, "GolfSurfaceLie");
    auto lie = fromRawValue(raw);
    // fromRawValue only returns nullopt; here that becomes an exception quoting the text.
    if (!lie) throw StrictJson::JsonDecodeError("GolfSurfaceLie: unknown lie \"" + raw + "\"");
    return *lie;
}
