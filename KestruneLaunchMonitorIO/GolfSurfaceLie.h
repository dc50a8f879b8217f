#pragma once
// The closed set of ground surfaces under a point: what the terrain reports and what bounce and roll use.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/json/JsonValue.h"

class GolfSurfaceLie {
public:
    // Declaration order is the index into the per-lie tables.
    enum Value : uint8_t { tee, fairway, rough, bunker, green, water };

    // A lie that nothing has reported yet reads as fairway, the lie of a ball that never landed.
    constexpr GolfSurfaceLie() = default;
    constexpr GolfSurfaceLie(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }

    // Display string, also the JSON form ("Tee Box", "Fairway", "Rough", "Sand Bunker", ...).
    std::string_view rawValue() const;
    // Exact, case-sensitive match of a display string; nullopt for any other text.
    static std::optional<GolfSurfaceLie> fromRawValue(std::string_view raw);

    // Fraction of the downward vertical speed a landing on this surface returns upward.
    double restitution() const;
    // Rolling-friction coefficient of the surface (the green's is scaled further by green speed).
    double rollFriction() const;

    StrictJson::Value toJson() const;
    // Throws StrictJson::JsonDecodeError unless the value is one of the display strings.
    static GolfSurfaceLie fromJson(const StrictJson::Value& value);

private:
    Value value_ = fairway;
};

template <>
struct std::hash<GolfSurfaceLie> {
    std::size_t operator()(GolfSurfaceLie lie) const noexcept {
        return std::hash<int>{}(static_cast<int>(static_cast<GolfSurfaceLie::Value>(lie)));
    }
};
