/*
 * Encodes a world snapshot to reproducible JSON text and decodes it again. Encoding builds the
 * whole tree first, normalises zeros in it and only then prints it with sorted keys; decoding
 * parses the text and rebuilds cargo and chips element by element through their own fromJson.
 */
#include "KestruneSimCore/SimWorldSnapshot.h"

#include <cmath>

#include "platform/json/StrictJson.h"

namespace {

// -0.0 equals 0.0, so it must print as 0.0 for equal snapshots to give equal bytes.
void canonicaliseZeros(StrictJson::Value& v) {
    if (v.is_number_float()) {
        if (v.get<double>() == 0.0) v = 0.0;
    } else if (v.is_structured()) {
        // Iterates by reference so that nested values are changed in place, down through cargo and
        // chips.
        for (auto& child : v) canonicaliseZeros(child);
    }
}

uint64_t requireUInt64(const StrictJson::ObjectReader& r, const char* key) {
    const StrictJson::Value& v = r.require(key);
    const std::string what = std::string("SimWorldSnapshot.") + key;
    // This test has to come before the next one: is_number_integer is also true for unsigned
    // values, so swapping them would reject valid ticks as out of range.
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer()) throw StrictJson::JsonDecodeError(what + ": integer out of range");
    // Whole numbers in floating form are accepted: 1e3 gives 1000, while 1.5 is refused.
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d) throw StrictJson::JsonDecodeError(what + ": expected an integer");
        // 2^64 is exactly representable; anything at or above it does not fit.
        if (d < 0.0 || d >= 18446744073709551616.0) throw StrictJson::JsonDecodeError(what + ": integer out of range");
        return static_cast<uint64_t>(d);
    }
    throw StrictJson::JsonDecodeError(what + ": expected an integer");
}

}  // namespace

std::string SimWorldSnapshot::encodeDeterministicJSON() const {
    StrictJson::Value cargoArray = StrictJson::Value::array();
    // Sorting applies to keys, not to array elements, so the same bodies in another order give
    // different bytes.
    for (const auto& body : cargo) cargoArray.push_back(body.toJson());
    StrictJson::Value chipArray = StrictJson::Value::array();
    for (const auto& chip : chips) chipArray.push_back(chip.toJson());
    StrictJson::Value root = StrictJson::ObjectWriter()
                                 .put("schemaVersion", schemaVersion)
                                 .put("gameID", gameID)
                                 .put("tick", StrictJson::Value(tick))
                                 .put("cargo", std::move(cargoArray))
                                 .put("chips", std::move(chipArray))
                                 .take();
    // Must run before the dump, while zeros are still numbers in the tree.
    canonicaliseZeros(root);
    return StrictJson::dumpSorted(root, /*pretty=*/false);
}

SimWorldSnapshot SimWorldSnapshot::decodeDeterministicJSON(std::string_view bytes) {
    const StrictJson::Value json = StrictJson::parseOrThrow(bytes);
    StrictJson::ObjectReader r(json, "SimWorldSnapshot");
    SimWorldSnapshot snapshot;
    // The version is restored as stored and does not change how the remaining keys are read.
    snapshot.schemaVersion = r.requireInt64("schemaVersion");
    snapshot.gameID = r.requireString("gameID");
    snapshot.tick = requireUInt64(r, "tick");
    for (const auto& body : r.requireArray("cargo")) snapshot.cargo.push_back(SimCargoBody::fromJson(body));
    for (const auto& chip : r.requireArray("chips")) snapshot.chips.push_back(SimPlacedChip::fromJson(chip));
    return snapshot;
}
