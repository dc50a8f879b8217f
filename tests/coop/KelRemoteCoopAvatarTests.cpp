/*
 * Checks that an avatar record keeps its values through JSON and that its reader refuses damaged
 * records. Both tests start from the one gunner() record: the first compares its JSON with a
 * handwritten text and reads it back, the second spoils that same JSON and expects a decode error.
 */
#include "KestruneCreatorStudio/coop/KelRemoteCoopAvatarV1170.h"
#include "platform/json/StrictJson.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

KelRemoteCoopAvatarV1170 gunner() {
    return KelRemoteCoopAvatarV1170("convoy_sim_gunner", "GUNNER", {4.5f, 0.0f, -12.25f}, 0.18f, true, 2, false, 0.35f,
                                    {0.2f, 0.8f, 1.0f});
}

}  // namespace

TEST(KelRemoteCoopAvatar, JsonKeysAndRoundTrip) {
    const auto a = gunner();
    const StrictJson::Value json = a.toJSON();
    const auto expected = StrictJson::parseOrThrow(R"({"id":"convoy_sim_gunner","callsign":"GUNNER",
        "worldPos":[4.5,0,-12.25],"yaw":0.18,"carryingConEdCore":true,"inWarthogSeat":2,
        "isIndoorsMercy":false,"voiceRMS":0.35,"accentRGB":[0.2,0.8,1]})");
    // Both sides go through text and nlohmann's parser, so the dumped values are compared;
    // nlohmann counts an integer 0 equal to a float 0.0.
    EXPECT_EQ(nlohmann::json::parse(StrictJson::dumpSorted(json, false)),
              nlohmann::json::parse(StrictJson::dumpSorted(expected, false)));
    EXPECT_EQ(KelRemoteCoopAvatarV1170::fromJSON(StrictJson::parseOrThrow(StrictJson::dumpCompact(json))), a);
}

TEST(KelRemoteCoopAvatar, ReadingRefusesIncompleteOrMistypedRecords) {
    const std::string good = StrictJson::dumpCompact(gunner().toJSON());
    struct Case { const char* what; const char* key; const char* replacement; };
    const Case cases[] = {
        {"missing id", "id", nullptr},
        {"missing accent", "accentRGB", nullptr},
        {"seat as text", "inWarthogSeat", R"("2")"},
        {"fractional seat", "inWarthogSeat", "2.5"},
        {"two-component position", "worldPos", "[1,2]"},
        {"four-component colour", "accentRGB", "[1,2,3,4]"},
        {"text in a vector", "worldPos", R"([1,"2",3])"},
        {"flag as number", "carryingConEdCore", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh parse for each case leaves one key wrong at a time. A null replacement means the
        // key is removed.
        auto json = StrictJson::parseOrThrow(good);
        if (c.replacement) json[c.key] = StrictJson::parseOrThrow(c.replacement);
        else json.erase(c.key);
        EXPECT_THROW(KelRemoteCoopAvatarV1170::fromJSON(json), StrictJson::JsonDecodeError);
    }
    auto infinite = gunner();
    // JSON has no spelling for infinity, so writing throws.
    infinite.yaw = INFINITY;
    EXPECT_THROW(infinite.toJSON(), StrictJson::JsonEncodeError);
}
