#pragma once
// The latest known state of one other co-op player (or preview bot), as a receiver keeps it.
#include <cstdint>
#include <string>

#include "KestruneCreatorStudio/coop/KelCoopVec3.h"
#include "platform/json/JsonValue.h"

class KelRemoteCoopAvatarV1170 {
public:
    KelRemoteCoopAvatarV1170(std::string id, std::string callsign, KelCoopVec3 worldPos, float yaw,
                             bool carryingConEdCore, int64_t inWarthogSeat, bool isIndoorsMercy, float voiceRMS,
                             KelCoopVec3 accentRGB);

    // Display name of the peer; fixed at creation.
    const std::string& id() const { return id_; }

    std::string callsign;
    KelCoopVec3 worldPos;
    float yaw;
    bool carryingConEdCore;
    int64_t inWarthogSeat;  // -1 when in no seat
    bool isIndoorsMercy;
    float voiceRMS;
    KelCoopVec3 accentRGB;  // red, green, blue in 0..1

    // One object keyed by the field names, vectors as arrays of three numbers. Writing throws
    // StrictJson::JsonEncodeError for a non-finite number; reading requires every key and throws
    // StrictJson::JsonDecodeError otherwise.
    StrictJson::Value toJSON() const;
    static KelRemoteCoopAvatarV1170 fromJSON(const StrictJson::Value& json);

    bool operator==(const KelRemoteCoopAvatarV1170&) const = default;

private:
    std::string id_;
};
