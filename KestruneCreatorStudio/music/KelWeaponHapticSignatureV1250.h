#pragma once
// The six weapon and impact haptic signatures, each one event of fixed kind, strength and length.
#include <array>
#include <optional>
#include <string_view>

#include "platform/haptics/HapticEvent.h"

enum class KelWeaponHapticSignatureV1250 {
    mk18CrispSear,
    benelliM4HeavyThump,
    magnum50HandCannon,
    headshotSkullPopCrunch,
    conEdCoreElectricHum,
    substationPowerSurge,
};

namespace KelWeaponHapticSignature {

inline constexpr std::array<KelWeaponHapticSignatureV1250, 6> allCases = {
    KelWeaponHapticSignatureV1250::mk18CrispSear,          KelWeaponHapticSignatureV1250::benelliM4HeavyThump,
    KelWeaponHapticSignatureV1250::magnum50HandCannon,     KelWeaponHapticSignatureV1250::headshotSkullPopCrunch,
    KelWeaponHapticSignatureV1250::conEdCoreElectricHum,   KelWeaponHapticSignatureV1250::substationPowerSurge};

// The case name, which is also the raw value.
std::string_view rawValue(KelWeaponHapticSignatureV1250 signature);
std::optional<KelWeaponHapticSignatureV1250> fromRawValue(std::string_view name);

// The signature's one event, at relative time 0.
HapticEvent event(KelWeaponHapticSignatureV1250 signature);

}  // namespace KelWeaponHapticSignature
