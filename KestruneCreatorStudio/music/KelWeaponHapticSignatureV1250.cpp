/*
 * Reads a signature's name and its event figures from one constant table that the enum value
 * indexes directly, without a range check.
 */
#include "KestruneCreatorStudio/music/KelWeaponHapticSignatureV1250.h"

namespace {

struct SignatureRow {
    std::string_view name;
    float intensity01;
    float sharpness01;
    double durationSec;
};

// Rows stand in the enum's declaration order; a new signature needs its row at the matching
// position and an entry in allCases, or fromRawValue will not find it.
constexpr SignatureRow kRows[] = {
    {"mk18CrispSear", 0.65f, 0.85f, 0.04},
    {"benelliM4HeavyThump", 1.0f, 0.35f, 0.11},
    {"magnum50HandCannon", 0.92f, 0.6f, 0.08},
    {"headshotSkullPopCrunch", 0.95f, 0.95f, 0.06},
    {"conEdCoreElectricHum", 0.32f, 0.72f, 0.18},
    {"substationPowerSurge", 1.0f, 0.8f, 0.35},
};

// Indices 1, 4 and 5 hold; the rest are taps.
constexpr unsigned kContinuousMask = 0x32;

}  // namespace

namespace KelWeaponHapticSignature {

std::string_view rawValue(KelWeaponHapticSignatureV1250 signature) {
    return kRows[static_cast<int>(signature)].name;
}

std::optional<KelWeaponHapticSignatureV1250> fromRawValue(std::string_view name) {
    for (KelWeaponHapticSignatureV1250 s : allCases) {
        if (rawValue(s) == name) return s;
    }
    return std::nullopt;
}

HapticEvent event(KelWeaponHapticSignatureV1250 signature) {
    const int index = static_cast<int>(signature);
    const SignatureRow& row = kRows[index];
    HapticEvent e;
    // Bit number index of the mask decides: 0x32 shifted right by 4 is 3, low bit 1, so
    // continuous; shifted by 2 it is 12, low bit 0, so transient.
    e.kind = (kContinuousMask >> index) & 1u ? HapticEventKind::continuous : HapticEventKind::transient;
    e.intensity01 = row.intensity01;
    e.sharpness01 = row.sharpness01;
    e.relativeTimeSec = 0.0;
    e.durationSec = row.durationSec;
    return e;
}

}  // namespace KelWeaponHapticSignature
