#pragma once
// A user-made raid map: a titled list of props. Its JSON form is also its vault file.
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "KestruneCreatorStudio/coop/KelUGCPropPlacementV1175.h"
#include "platform/json/JsonValue.h"

struct KelUGCRaidMapRecordV1175 {
    std::string id;  // also the vault file's name
    std::string title;
    std::string authorCallsign;
    std::string district;
    std::string summary;
    std::vector<KelUGCPropPlacementV1175> placements;
    int64_t likes = 0;
    bool syncedToCloudKit = false;  // true once saved to the public cloud database
    std::string createdISO;         // UTC to the second, "2026-01-31T18:05:09Z"

    KelUGCRaidMapRecordV1175() = default;
    KelUGCRaidMapRecordV1175(std::string id, std::string title, std::string authorCallsign, std::string district,
                             std::string summary, std::vector<KelUGCPropPlacementV1175> placements, int64_t likes,
                             bool syncedToCloudKit, std::string createdISO);

    StrictJson::Value toJson() const;
    // Throws StrictJson::JsonDecodeError.
    static KelUGCRaidMapRecordV1175 fromJson(const StrictJson::Value& v);
    // One whole JSON text as a record (a vault file, a payload); nullopt when it is not one.
    // The same result as decoding through StrictJson, faster for the plain files the vault writes.
    static std::optional<KelUGCRaidMapRecordV1175> decode(std::string_view text);

    bool operator==(const KelUGCRaidMapRecordV1175&) const = default;
};
