#pragma once
// What a host draws a frame of the arena from: a copy of the kernel's visible fields.
#include <cstdint>

#include "KestruneSimCore/SimDusktideVec3.h"
#include "platform/json/JsonValue.h"

struct SimDusktideSnapshot {
    int64_t tick = 0;
    SimDusktideVec3 playerPos;
    float playerYaw = 0.0f;
    float playerHP = 0.0f;
    int64_t scrap = 0;
    bool carryingConEdCore = false;
    float powerRestored01 = 0.0f;
    bool insideMercyLobby = false;
    int64_t mercyFloorIndex = 0;
    float squallIntensity01 = 0.0f;
    bool carAlarmActive = false;
    int64_t aliveZombies = 0;
    SimDusktideVec3 corePos;
    SimDusktideVec3 substationPos;
    SimDusktideVec3 mercyLobbyPos;

    bool operator==(const SimDusktideSnapshot&) const = default;

    StrictJson::Value toJson() const;
    static SimDusktideSnapshot fromJson(const StrictJson::Value& json);
};
