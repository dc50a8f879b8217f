/*
 * Converts the arena's frame state to one flat JSON object and back, nesting the four positions as
 * objects through SimDusktideVec3. Writer and reader are tied together only by the key strings, so
 * a field added, renamed or retyped on one side has to change on the other too, or a written
 * snapshot no longer reads back equal.
 */
#include "KestruneSimCore/SimDusktideSnapshot.h"

#include "platform/json/StrictJson.h"

StrictJson::Value SimDusktideSnapshot::toJson() const {
    return StrictJson::ObjectWriter()
        .put("tick", tick)
        .put("playerPos", playerPos.toJson())
        .putFloat("playerYaw", playerYaw)
        .putFloat("playerHP", playerHP)
        .put("scrap", scrap)
        .put("carryingConEdCore", carryingConEdCore)
        .putFloat("powerRestored01", powerRestored01)
        .put("insideMercyLobby", insideMercyLobby)
        .put("mercyFloorIndex", mercyFloorIndex)
        .putFloat("squallIntensity01", squallIntensity01)
        .put("carAlarmActive", carAlarmActive)
        .put("aliveZombies", aliveZombies)
        .put("corePos", corePos.toJson())
        .put("substationPos", substationPos.toJson())
        .put("mercyLobbyPos", mercyLobbyPos.toJson())
        .take();
}

SimDusktideSnapshot SimDusktideSnapshot::fromJson(const StrictJson::Value& json) {
    StrictJson::ObjectReader r(json, "SimDusktideSnapshot");
    // Filled locally and returned only at the end, so a read that throws leaves the caller with no
    // half-filled snapshot.
    SimDusktideSnapshot s;
    s.tick = r.requireInt64("tick");
    s.playerPos = SimDusktideVec3::fromJson(r.requireObject("playerPos"));
    s.playerYaw = r.requireFloat("playerYaw");
    s.playerHP = r.requireFloat("playerHP");
    s.scrap = r.requireInt64("scrap");
    s.carryingConEdCore = r.requireBool("carryingConEdCore");
    s.powerRestored01 = r.requireFloat("powerRestored01");
    s.insideMercyLobby = r.requireBool("insideMercyLobby");
    s.mercyFloorIndex = r.requireInt64("mercyFloorIndex");
    s.squallIntensity01 = r.requireFloat("squallIntensity01");
    s.carAlarmActive = r.requireBool("carAlarmActive");
    // Only the number of zombies travels here; their positions and hp are not part of the
    // snapshot.
    s.aliveZombies = r.requireInt64("aliveZombies");
    s.corePos = SimDusktideVec3::fromJson(r.requireObject("corePos"));
    s.substationPos = SimDusktideVec3::fromJson(r.requireObject("substationPos"));
    s.mercyLobbyPos = SimDusktideVec3::fromJson(r.requireObject("mercyLobbyPos"));
    return s;
}
