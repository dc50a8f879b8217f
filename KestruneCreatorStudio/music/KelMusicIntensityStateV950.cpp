/*
 * Maps intensity states to their text, tempo and JSON form through two constant tables indexed by
 * the enum value, with decoding done by searching the same text table that encoding reads.
 */
#include "KestruneCreatorStudio/music/KelMusicIntensityStateV950.h"

#include <string>

#include "platform/json/StrictJson.h"

namespace {

// Both tables must follow the enum's order: tensionPulse has index 2, which gives its name here
// and 108 BPM below.
constexpr std::array<std::string_view, 6> kRawValues = {
    "ambientExploration", "coastalSerene", "tensionPulse", "combatDrive", "heroicBossBrass", "victoryResolve",
};

constexpr std::array<double, 6> kTempoBPM = {88.0, 78.0, 108.0, 128.0, 138.0, 104.0};

}  // namespace

std::string_view rawValue(KelMusicIntensityStateV950 state) { return kRawValues[tableIndex(state)]; }

std::optional<KelMusicIntensityStateV950> kelMusicIntensityStateFromRawValue(std::string_view text) {
    for (KelMusicIntensityStateV950 state : allKelMusicIntensityStatesV950) {
        // The comparison is case-sensitive and takes the whole text, so "CombatDrive" finds
        // nothing.
        if (rawValue(state) == text) return state;
    }
    return std::nullopt;
}

double tempoBPM(KelMusicIntensityStateV950 state) { return kTempoBPM[tableIndex(state)]; }

StrictJson::Value encodeJson(KelMusicIntensityStateV950 state) { return std::string(rawValue(state)); }

KelMusicIntensityStateV950 decodeKelMusicIntensityStateV950(const StrictJson::Value& value) {
    const std::string text = StrictJson::toString(value, "music intensity state");
    if (auto state = kelMusicIntensityStateFromRawValue(text)) return *state;
    throw StrictJson::JsonDecodeError("Unknown music intensity state \"" + text + "\"");
}
