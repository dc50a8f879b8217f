#pragma once
// The replay record of one shot: the hole, the settings it was played with, the launch-monitor
// message as received and the headline result figures. Files carry the suffix ".ksreplay.json".
#include <cstdint>
#include <string>

#include "KestruneLaunchMonitorIO/OpenConnectShotPacket.h"
#include "platform/json/JsonValue.h"

struct DeterministicShotReplay {
    static constexpr const char* kFormatVersion = "KSREPLAY-v1310";

    std::string formatVersion = kFormatVersion;
    std::string recordedAtISO;  // UTC, whole seconds, trailing "Z"
    std::string courseID;
    std::string courseName;
    int32_t par = 0;
    int32_t yardage = 0;
    std::string clubCode;       // Open Connect club code of the selected club
    float aimDegrees = 0;
    double windMPH = 0;
    double altitudeFeet = 0;
    double stimpSpeed = 0;
    OpenConnectShotPacket packet;
    double summaryCarryYards = 0;
    double summaryTotalYards = 0;
    double summaryApexFeet = 0;

    bool operator==(const DeterministicShotReplay&) const = default;

    // Object with one key per field, the message nested under "packet".
    // Throws StrictJson::JsonEncodeError for a non-finite number.
    StrictJson::Value toJson() const;
    // Every key is required; the format version is read but not compared.
    // Throws StrictJson::JsonDecodeError.
    static DeterministicShotReplay fromJson(const StrictJson::Value& value);

    // The file form: compact JSON with keys sorted at every level.
    std::string encodeCompact() const;
};
