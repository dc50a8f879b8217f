#pragma once
// Flags of one Open Connect v1 shot message. Only IsHeartBeat has an effect: a message whose
// options say IsHeartBeat true is a heartbeat, never a shot; absent and false mean no heartbeat.
#include <optional>

#include "platform/json/JsonValue.h"

struct OpenConnectShotOptions {
    std::optional<bool> ContainsBallData;
    std::optional<bool> ContainsClubData;
    std::optional<bool> LaunchMonitorIsReady;
    std::optional<bool> LaunchMonitorBallDetected;
    std::optional<bool> IsHeartBeat;

    // Every flag absent (what an empty options object decodes to).
    OpenConnectShotOptions() = default;
    // Every flag present.
    OpenConnectShotOptions(bool ContainsBallData, bool ContainsClubData, bool LaunchMonitorIsReady,
                           bool LaunchMonitorBallDetected, bool IsHeartBeat)
        : ContainsBallData(ContainsBallData),
          ContainsClubData(ContainsClubData),
          LaunchMonitorIsReady(LaunchMonitorIsReady),
          LaunchMonitorBallDetected(LaunchMonitorBallDetected),
          IsHeartBeat(IsHeartBeat) {}

    bool operator==(const OpenConnectShotOptions&) const = default;

    // Absent flags write no key.
    StrictJson::Value toJson() const;
    // Throws StrictJson::JsonDecodeError for anything but true, false or null in a flag.
    static OpenConnectShotOptions fromJson(const StrictJson::Value& value);
};
