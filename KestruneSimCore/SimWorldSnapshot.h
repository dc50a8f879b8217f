#pragma once
// Serialisable world state for host games with a deterministic JSON form: the same snapshot always
// gives the same bytes (keys sorted, no whitespace, doubles in shortest round-trip form).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "KestruneSimCore/SimCargoBody.h"
#include "KestruneSimCore/SimPlacedChip.h"

struct SimWorldSnapshot {
    int64_t schemaVersion = 0;
    std::string gameID;
    uint64_t tick = 0;
    std::vector<SimCargoBody> cargo;
    std::vector<SimPlacedChip> chips;

    bool operator==(const SimWorldSnapshot&) const = default;

    // Compact sorted-key JSON; throws StrictJson::JsonEncodeError on a non-finite number.
    std::string encodeDeterministicJSON() const;
    // Throws StrictJson::JsonDecodeError on malformed JSON, a missing, null or mistyped key, or an
    // unknown chip kind; key order does not matter and unknown keys are ignored.
    static SimWorldSnapshot decodeDeterministicJSON(std::string_view bytes);
};
