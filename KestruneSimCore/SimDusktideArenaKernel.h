#pragma once
// Deterministic state of a single-player zombie-arena raid for a host game: the player on foot in a
// walled block, a power core to carry to the substation, the hospital lobby with its stair, a parked
// cab whose alarm lures the zombies, five chasing zombies, the squall and the scrap currency.
// A plain value: no randomness, clock, threads or files; one thread at a time. Every field is the
// host's to read and write. Single precision throughout, as the host's frame data is.
#include <cstdint>
#include <vector>

#include "KestruneSimCore/SimDusktideSnapshot.h"
#include "KestruneSimCore/SimDusktideVec3.h"
#include "KestruneSimCore/SimDusktideZombie.h"
#include "platform/json/JsonValue.h"

struct SimDusktideArenaKernel {
    // Results of triggerInteract().
    static constexpr int interactNothing = 0;
    static constexpr int interactPickedUp = 1;
    static constexpr int interactDelivered = 2;
    // Results of triggerFire().
    static constexpr int fireMiss = 0;
    static constexpr int fireHit = 1;
    static constexpr int fireKill = 2;

    int64_t tick = 0;  // saturates at the largest int64
    float simTimeSec = 0.0f;
    SimDusktideVec3 playerPos{0.0f, 1.7f, -14.0f};
    float playerYaw = 0.0f;  // radians, never wrapped; yaw 0 faces −z
    float playerHP = 100.0f;
    int64_t scrap = 50;      // saturates at the largest int64
    SimDusktideVec3 corePos{0.0f, 0.0f, -24.0f};
    SimDusktideVec3 substationPos{8.5f, 0.0f, -48.0f};
    SimDusktideVec3 mercyLobbyPos{-18.0f, 0.0f, -68.0f};
    SimDusktideVec3 parkedCabPos{-6.2f, 0.0f, -34.0f};
    bool carryingConEdCore = false;
    bool powerGridIgnited = false;
    float powerRestored01 = 0.0f;
    bool insideMercyLobby = false;
    int64_t mercyFloorIndex = 0;  // 0 outside, 1 ground floor, 2 upper floor
    float squallIntensity01 = 0.35f;
    bool carAlarmActive = false;
    float carAlarmTimerSec = 0.0f;
    std::vector<SimDusktideZombie> zombies = initialZombies();

    // The initial state.
    SimDusktideArenaKernel() = default;

    bool operator==(const SimDusktideArenaKernel&) const = default;

    // One frame: the step is dt below 0.05 s (at least 0.001 s), else 0.05 s; a NaN or infinite dt
    // also steps 0.05 s. Stick values are not clamped; yawDelta is added to the yaw.
    void step(float dt, float moveForward, float moveStrafe, float yawDelta);
    // Picks up the core (1) or delivers it at the substation (2); 0 when nothing happened.
    int triggerInteract();
    // Fires at the nearest alive zombie in the facing cone: 0 miss, 1 hit, 2 kill. The shotgun also
    // sets off the cab's alarm within 22 units.
    int triggerFire(bool isShotgun);
    SimDusktideSnapshot snapshot() const;

    StrictJson::Value toJson() const;
    // Every one of the nineteen keys required.
    static SimDusktideArenaKernel fromJson(const StrictJson::Value& json);

    static std::vector<SimDusktideZombie> initialZombies();
};
