#pragma once
// The measured ball launch of one Open Connect v1 shot message; keys spelled as on the wire.
#include <optional>

#include "platform/json/JsonValue.h"

struct OpenConnectBallData {
    double Speed = 0.0;                        // ball speed, mph
    double SpinAxis = 0.0;                     // degrees; positive tilts the lift to the golfer's right
    double TotalSpin = 0.0;                    // rpm
    std::optional<double> BackSpin;            // rpm, carried only
    std::optional<double> SideSpin;            // rpm, carried only
    double HLA = 0.0;                          // horizontal launch, degrees, positive right of the aim line
    double VLA = 0.0;                          // vertical launch, degrees above horizontal
    std::optional<double> CarryDistance;       // the device's own carry, carried only

    bool operator==(const OpenConnectBallData&) const = default;

    // Absent optionals write no key.
    StrictJson::Value toJson() const;
    // Throws StrictJson::JsonDecodeError for a missing or null required key or a wrong JSON type.
    static OpenConnectBallData fromJson(const StrictJson::Value& value);
};
