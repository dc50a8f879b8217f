/*
 * Builds a remote player's avatar record and converts it to and from JSON. The two helpers carry
 * both vectors, position and accent colour, as [x, y, z], so component order is fixed in one
 * place; the scalar fields are written and read directly under matching keys.
 */
#include "KestruneCreatorStudio/coop/KelRemoteCoopAvatarV1170.h"

#include "platform/json/StrictJson.h"

namespace {

StrictJson::Value vectorJSON(const KelCoopVec3& v) {
    StrictJson::Value a = StrictJson::Value::array();
    a.push_back(StrictJson::fromFloat(v.x));
    a.push_back(StrictJson::fromFloat(v.y));
    a.push_back(StrictJson::fromFloat(v.z));
    return a;
}

KelCoopVec3 vectorFrom(const StrictJson::Value& a, const char* key) {
    // The length is checked before indexing, so [1, 2] and [1, 2, 3, 4] both throw instead of
    // losing or inventing a component.
    if (a.size() != 3) {
        throw StrictJson::JsonDecodeError(std::string(key) + " must hold exactly three numbers");
    }
    return {StrictJson::toFloat(a[0], key), StrictJson::toFloat(a[1], key), StrictJson::toFloat(a[2], key)};
}

}  // namespace

// Inside the parentheses the names mean the parameters, not the members they hide. id_ is
// initialised last because it is declared last.
KelRemoteCoopAvatarV1170::KelRemoteCoopAvatarV1170(std::string id, std::string callsign, KelCoopVec3 worldPos,
                                                   float yaw, bool carryingConEdCore, int64_t inWarthogSeat,
                                                   bool isIndoorsMercy, float voiceRMS, KelCoopVec3 accentRGB)
    : callsign(std::move(callsign)),
      worldPos(worldPos),
      yaw(yaw),
      carryingConEdCore(carryingConEdCore),
      inWarthogSeat(inWarthogSeat),
      isIndoorsMercy(isIndoorsMercy),
      voiceRMS(voiceRMS),
      accentRGB(accentRGB),
      id_(std::move(id)) {}

StrictJson::Value KelRemoteCoopAvatarV1170::toJSON() const {
    StrictJson::ObjectWriter w;
    w.put("id", id_)
        .put("callsign", callsign)
        .put("worldPos", vectorJSON(worldPos))
        .putFloat("yaw", yaw)
        .put("carryingConEdCore", carryingConEdCore)
        .put("inWarthogSeat", inWarthogSeat)
        .put("isIndoorsMercy", isIndoorsMercy)
        .putFloat("voiceRMS", voiceRMS)
        .put("accentRGB", vectorJSON(accentRGB));
    return w.take();
}

KelRemoteCoopAvatarV1170 KelRemoteCoopAvatarV1170::fromJSON(const StrictJson::Value& json) {
    StrictJson::ObjectReader r(json, "KelRemoteCoopAvatarV1170");
    // These are ordinary call arguments, whose evaluation order C++ leaves open: with two keys
    // missing, either may be the one reported.
    return KelRemoteCoopAvatarV1170(r.requireString("id"), r.requireString("callsign"),
                                    vectorFrom(r.requireArray("worldPos"), "worldPos"), r.requireFloat("yaw"),
                                    r.requireBool("carryingConEdCore"), r.requireInt64("inWarthogSeat"),
                                    r.requireBool("isIndoorsMercy"), r.requireFloat("voiceRMS"),
                                    vectorFrom(r.requireArray("accentRGB"), "accentRGB"));
}
