/*
 * Converts a placed chip to a JSON object and back, storing its kind as the text from
 * SimChipModule::rawValue rather than as a number, so reordering the enum does not by itself alter
 * stored data.
 */
#include "KestruneSimCore/SimPlacedChip.h"

#include "platform/json/StrictJson.h"

StrictJson::Value SimPlacedChip::toJson() const {
    return StrictJson::ObjectWriter()
        .put("id", id)
        .put("kind", std::string(SimChipModule::rawValue(kind)))
        .put("row", row)
        .put("col", col)
        .put("tier", tier)
        .take();
}

SimPlacedChip SimPlacedChip::fromJson(const StrictJson::Value& json) {
    StrictJson::ObjectReader r(json, "SimPlacedChip");
    SimPlacedChip chip;
    chip.id = r.requireString("id");
    const std::string raw = r.requireString("kind");
    const auto kind = SimChipModule::fromRawValue(raw);
    // Checked before the dereference below, since an unmatched name yields no kind.
    if (!kind) throw StrictJson::JsonDecodeError("SimPlacedChip.kind: unknown chip kind \"" + raw + "\"");
    chip.kind = *kind;
    chip.row = r.requireInt64("row");
    chip.col = r.requireInt64("col");
    chip.tier = r.requireInt64("tier");
    return chip;
}
