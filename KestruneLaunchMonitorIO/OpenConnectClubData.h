#pragma once
// Club delivery of one Open Connect v1 shot message: ten optional numbers, carried as the device
// reports them; only Speed (club-head speed, mph) is read by the system.
#include <optional>

#include "platform/json/JsonValue.h"

struct OpenConnectClubData {
    std::optional<double> Speed;
    std::optional<double> AngleOfAttack;
    std::optional<double> FaceToTarget;
    std::optional<double> Lie;
    std::optional<double> Loft;
    std::optional<double> Path;
    std::optional<double> SpeedAtImpact;
    std::optional<double> VerticalFaceImpact;
    std::optional<double> HorizontalFaceImpact;
    std::optional<double> ClosureRate;

    // The four figures a launch monitor reports most; the other six stay absent.
    explicit OpenConnectClubData(std::optional<double> Speed = std::nullopt,
                                 std::optional<double> AngleOfAttack = std::nullopt,
                                 std::optional<double> FaceToTarget = std::nullopt,
                                 std::optional<double> Path = std::nullopt)
        : Speed(Speed), AngleOfAttack(AngleOfAttack), FaceToTarget(FaceToTarget), Path(Path) {}

    bool operator==(const OpenConnectClubData&) const = default;

    // Absent fields write no key.
    StrictJson::Value toJson() const;
    // Throws StrictJson::JsonDecodeError for a value of the wrong JSON type.
    static OpenConnectClubData fromJson(const StrictJson::Value& value);
};
