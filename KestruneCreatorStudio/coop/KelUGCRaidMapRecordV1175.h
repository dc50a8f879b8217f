#pragma once
// A user-made raid map: a titled list of props. Its JSON form is also its vault file.
#include <cstdint>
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

    bool operator==(const KelUGCRaidMapRecordV1175&) const = default;
};
