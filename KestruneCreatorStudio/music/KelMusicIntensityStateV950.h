#pragma once
// The six intensity states of the adaptive music engine, in table order (the index into every
// per-state table), each with its fixed tempo. A state's raw value is its case name.
#include <array>
#include <optional>
#include <string_view>

#include "platform/json/JsonValue.h"

enum class KelMusicIntensityStateV950 {
    ambientExploration,
    coastalSerene,
    tensionPulse,
    combatDrive,
    heroicBossBrass,
    victoryResolve,
};

// Every state, in declaration order.
inline constexpr std::array<KelMusicIntensityStateV950, 6> allKelMusicIntensityStatesV950 = {
    KelMusicIntensityStateV950::ambientExploration, KelMusicIntensityStateV950::coastalSerene,
    KelMusicIntensityStateV950::tensionPulse,       KelMusicIntensityStateV950::combatDrive,
    KelMusicIntensityStateV950::heroicBossBrass,    KelMusicIntensityStateV950::victoryResolve,
};

// Position of the state in the tables, 0 to 5.
constexpr int tableIndex(KelMusicIntensityStateV950 state) { return static_cast<int>(state); }

// The case name ("coastalSerene").
std::string_view rawValue(KelMusicIntensityStateV950 state);

// The state whose raw value is `text` exactly; empty for any other text.
std::optional<KelMusicIntensityStateV950> kelMusicIntensityStateFromRawValue(std::string_view text);

// Tempo in beats per minute (88, 78, 108, 128, 138, 104).
double tempoBPM(KelMusicIntensityStateV950 state);

// JSON form: a single text value, the raw value.
StrictJson::Value encodeJson(KelMusicIntensityStateV950 state);
// Throws StrictJson::JsonDecodeError for anything but the raw value of a state.
KelMusicIntensityStateV950 decodeKelMusicIntensityStateV950(const StrictJson::Value& value);
