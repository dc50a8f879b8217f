/*
 * Converts the server's reply and its nested player record to and from JSON values and text.
 * encode() dumps what toJson() builds, and decode() hands the text to StrictJson's record decoder
 * for this type. Key names are spelled separately in each toJson() and fromJson() pair, so a
 * renamed key must change in both.
 */
#include "KestruneLaunchMonitorIO/OpenConnectResponsePacket.h"

#include "platform/json/StrictJson.h"

StrictJson::Value PlayerInfo::toJson() const {
    StrictJson::ObjectWriter w;
    w.put("Handed", Handed).put("Club", Club);
    return w.take();
}

PlayerInfo PlayerInfo::fromJson(const StrictJson::Value& value) {
    StrictJson::ObjectReader r(value, "Player");
    PlayerInfo p;
    p.Handed = r.requireString("Handed");
    p.Club = r.requireString("Club");
    return p;
}

StrictJson::Value OpenConnectResponsePacket::toJson() const {
    StrictJson::ObjectWriter w;
    w.put("Code", Code).put("Message", Message).put("Player", Player.toJson());
    return w.take();
}

OpenConnectResponsePacket OpenConnectResponsePacket::fromJson(const StrictJson::Value& value) {
    StrictJson::ObjectReader r(value, "OpenConnectResponsePacket");
    OpenConnectResponsePacket p;
    p.Code = r.requireInt64("Code");
    p.Message = r.requireString("Message");
    // A throw from the nested record leaves the half-filled p behind, so a caller gets a full
    // reply or none.
    p.Player = PlayerInfo::fromJson(r.requireObject("Player"));
    return p;
}

std::string OpenConnectResponsePacket::encode() const { return StrictJson::dumpCompact(toJson()); }

std::optional<OpenConnectResponsePacket> OpenConnectResponsePacket::decode(std::string_view text) {
    return StrictJson::decodeRecord<OpenConnectResponsePacket>(text);
}
