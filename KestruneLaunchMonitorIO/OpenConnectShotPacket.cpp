/*
 * Converts a whole shot message to and from JSON, leaving the ball, club and options objects to
 * their own records' toJson() and fromJson().
 */
#include "KestruneLaunchMonitorIO/OpenConnectShotPacket.h"

#include "platform/json/StrictJson.h"

StrictJson::Value OpenConnectShotPacket::toJson() const {
    StrictJson::ObjectWriter w;
    w.put("DeviceID", DeviceID).put("Units", Units).put("ShotNumber", ShotNumber).put("APIversion", APIversion);
    if (BallData) w.put("BallData", BallData->toJson());
    if (ClubData) w.put("ClubData", ClubData->toJson());
    if (ShotDataOptions) w.put("ShotDataOptions", ShotDataOptions->toJson());
    return w.take();
}

OpenConnectShotPacket OpenConnectShotPacket::fromJson(const StrictJson::Value& value) {
    StrictJson::ObjectReader r(value, "OpenConnectShotPacket");
    OpenConnectShotPacket p;
    p.DeviceID = r.requireString("DeviceID");
    // Required here although some connectors omit it: the server's decodeMessage() fills in
    // "Units" and copies "APIVersion" to "APIversion" before it calls this method.
    p.Units = r.requireString("Units");
    p.ShotNumber = r.requireInt64("ShotNumber");
    p.APIversion = r.requireString("APIversion");
    if (const auto* ball = r.optionalObject("BallData")) p.BallData = OpenConnectBallData::fromJson(*ball);
    if (const auto* club = r.optionalObject("ClubData")) p.ClubData = OpenConnectClubData::fromJson(*club);
    // A missing key leaves ShotDataOptions empty, while "{}" gives an options record with every
    // flag absent; isHeartBeat() is false for both.
    if (const auto* options = r.optionalObject("ShotDataOptions")) {
        p.ShotDataOptions = OpenConnectShotOptions::fromJson(*options);
    }
    return p;
}

std::string OpenConnectShotPacket::encode() const { return StrictJson::dumpCompact(toJson()); }

std::optional<OpenConnectShotPacket> OpenConnectShotPacket::decode(std::string_view text) {
    return StrictJson::decodeRecord<OpenConnectShotPacket>(text);
}
