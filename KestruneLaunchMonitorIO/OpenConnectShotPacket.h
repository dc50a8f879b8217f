#pragma once
// One launch-monitor shot as received over Open Connect v1, keys spelled as on the wire
// ("DeviceID", "Units", "ShotNumber", "APIversion", "BallData", "ClubData", "ShotDataOptions").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "KestruneLaunchMonitorIO/OpenConnectBallData.h"
#include "KestruneLaunchMonitorIO/OpenConnectClubData.h"
#include "KestruneLaunchMonitorIO/OpenConnectShotOptions.h"
#include "platform/json/JsonValue.h"

struct OpenConnectShotPacket {
    std::string DeviceID;    // name of the sending device or bridge
    std::string Units;       // carried, never interpreted: speeds are always mph
    int64_t ShotNumber = 0;  // the sender's running counter, carried unchanged
    std::string APIversion;  // carried, never validated
    std::optional<OpenConnectBallData> BallData;
    std::optional<OpenConnectClubData> ClubData;
    std::optional<OpenConnectShotOptions> ShotDataOptions;

    bool operator==(const OpenConnectShotPacket&) const = default;

    // True when the options are present and say IsHeartBeat true.
    bool isHeartBeat() const { return ShotDataOptions && ShotDataOptions->IsHeartBeat.value_or(false); }

    // Absent optionals write no key; nested records are objects under their keys.
    StrictJson::Value toJson() const;
    // Throws StrictJson::JsonDecodeError; keys the record does not name are ignored at every level.
    static OpenConnectShotPacket fromJson(const StrictJson::Value& value);

    // Compact JSON text (no indentation, no trailing newline).
    std::string encode() const;
    // One whole JSON shot message; nullopt when the text is not one, with no partial record.
    static std::optional<OpenConnectShotPacket> decode(std::string_view text);
};
