#include "KestruneCreatorStudio/coop/KelUGCRaidMapRecordV1175.h"

#include "platform/json/StrictJson.h"

KelUGCRaidMapRecordV1175::KelUGCRaidMapRecordV1175(std::string id_, std::string title_, std::string authorCallsign_,
                                                   std::string district_, std::string summary_,
                                                   std::vector<KelUGCPropPlacementV1175> placements_, int64_t likes_,
                                                   bool syncedToCloudKit_, std::string createdISO_)
    : id(std::move(id_)), title(std::move(title_)), authorCallsign(std::move(authorCallsign_)),
      district(std::move(district_)), summary(std::move(summary_)), placements(std::move(placements_)),
      likes(likes_), syncedToCloudKit(syncedToCloudKit_), createdISO(std::move(createdISO_)) {}

StrictJson::Value KelUGCRaidMapRecordV1175::toJson() const {
    StrictJson::Value props = StrictJson::Value::array();
    for (const auto& p : placements) props.push_back(p.toJson());
    return StrictJson::ObjectWriter()
        .put("id", id)
        .put("title", title)
        .put("authorCallsign", authorCallsign)
        .put("district", district)
        .put("summary", summary)
        .put("placements", std::move(props))
        .put("likes", likes)
        .put("syncedToCloudKit", syncedToCloudKit)
        .put("createdISO", createdISO)
        .take();
}

KelUGCRaidMapRecordV1175 KelUGCRaidMapRecordV1175::fromJson(const StrictJson::Value& v) {
    const StrictJson::ObjectReader r(v, "raid map");
    std::vector<KelUGCPropPlacementV1175> props;
    for (const auto& p : r.requireArray("placements")) props.push_back(KelUGCPropPlacementV1175::fromJson(p));
    return {r.requireString("id"),       r.requireString("title"),  r.requireString("authorCallsign"),
            r.requireString("district"), r.requireString("summary"), std::move(props),
            r.requireInt64("likes"),     r.requireBool("syncedToCloudKit"), r.requireString("createdISO")};
}
