/*
 * Advances the raid one frame at a time and answers the player's two actions between frames. step
 * turns and moves the player, works out the floor, places a carried core, then updates power,
 * squall and alarm before the zombies move, so later stages see this frame's position.
 * triggerInteract and triggerFire set flags and timers that the next step acts on: carrying slows
 * the player, delivery starts the power rising, and the alarm redirects the zombies. snapshot
 * copies out a summary, while the JSON form holds the full state.
 */
#include "KestruneSimCore/SimDusktideArenaKernel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/json/StrictJson.h"

namespace {

constexpr float maxStepSec = 0.05f;
constexpr float minStepSec = 0.001f;
constexpr float walkSpeed = 6.1f;
constexpr float carrySpeed = 4.4f;
constexpr float blockMaxX = 28.0f;
constexpr float blockMinX = -32.0f;
constexpr float blockMaxZ = 4.0f;
constexpr float blockMinZ = -86.0f;
constexpr float eyeHeight = 1.7f;
constexpr float upperFloorHeight = 5.5f;
constexpr float coreLeadDistance = 1.15f;
constexpr float pickUpRange = 5.2f;
constexpr float deliverRange = 6.0f;
constexpr float alarmRange = 22.0f;
constexpr float alarmDurationSec = 14.0f;
constexpr float zombieReach = 1.35f;
constexpr float chaseSpeed = 2.35f;
constexpr float luredSpeed = 3.2f;
constexpr float fireRange = 45.0f;
constexpr float fireMinRange = 0.1f;
constexpr float fireCone = 0.82f;

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    // Overflow needs both operands to have the same sign, so the sign of b tells which limit was
    // passed.
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return sum;
}

float clampTo(float v, float lo, float hi) {
    // A NaN fails both comparisons and passes through unchanged.
    v = v > hi ? hi : v;
    return v < lo ? lo : v;
}

}  // namespace

std::vector<SimDusktideZombie> SimDusktideArenaKernel::initialZombies() {
    return {
        {1, {-4.0f, 0.0f, -38.0f}, 100.0f}, {2, {5.0f, 0.0f, -42.0f}, 100.0f},
        {3, {-2.5f, 0.0f, -52.0f}, 140.0f}, {4, {9.2f, 0.0f, -55.0f}, 100.0f},
        {5, {-11.0f, 0.0f, -60.0f}, 120.0f},
    };
}

void SimDusktideArenaKernel::step(float dt, float moveForward, float moveStrafe, float yawDelta) {
    // A non-finite frame time takes the largest step rather than poisoning the clock.
    const float h = std::isfinite(dt) && dt < maxStepSec ? std::max(dt, minStepSec) : maxStepSec;

    tick = saturatingAdd(tick, 1);
    simTimeSec += h;
    playerYaw += yawDelta;

    const float v = carryingConEdCore ? carrySpeed : walkSpeed;
    // Taken after the yaw change, so this frame's move already follows the new facing.
    const float s = std::sin(playerYaw);
    const float c = std::cos(playerYaw);
    // Forward is (−sin, −cos) in x and z: at yaw 0 a full forward stick lowers z by 0.305 in a
    // 0.05 s step, and positive strafe raises x.
    playerPos.x = clampTo(playerPos.x + h * v * (moveStrafe * c - moveForward * s), blockMinX, blockMaxX);
    playerPos.z = clampTo(playerPos.z + h * v * (-moveStrafe * s - moveForward * c), blockMinZ, blockMaxZ);

    const float dx = playerPos.x - mercyLobbyPos.x;
    const float dz = playerPos.z - mercyLobbyPos.z;
    if (std::fabs(dx) <= 7.5f && std::fabs(dz) <= 6.5f) {
        insideMercyLobby = true;
        if (dz < -1.5f && dx > 1.0f) {
            // The stair runs from dz = −1.5 (r = 0) to dz = −5.7 (r = 1), lifting the eye from 1.7
            // to 5.5, the upper floor's height, so there is no jump at the top. The index turns to
            // 2 past dz = −3.81, with the eye at about 3.79.
            const float r = clampTo((-1.5f - dz) / 4.2f, 0.0f, 1.0f);
            playerPos.y = eyeHeight + 3.8f * r;
            mercyFloorIndex = r > 0.55f ? 2 : 1;
        } else if (dz < -4.2f) {
            // Away from the stair, the back strip of the lobby counts as the upper floor. This
            // height is the player's eye level there, not the floor's.
            playerPos.y = upperFloorHeight;
            mercyFloorIndex = 2;
        } else {
            playerPos.y = eyeHeight;
            mercyFloorIndex = 1;
        }
    } else {
        insideMercyLobby = false;
        mercyFloorIndex = 0;
        playerPos.y = eyeHeight;
    }

    if (carryingConEdCore) {
        // Runs after the height is settled, so the core follows the player up the stair. It floats
        // 1.15 ahead in the facing direction, at y = 1.15 on the ground and 4.95 upstairs.
        corePos = {playerPos.x - coreLeadDistance * s, std::max(playerPos.y - 0.55f, 0.35f),
                   playerPos.z - coreLeadDistance * c};
    }
    // Climbs to full in about 1.7 s after delivery and stays there.
    if (powerGridIgnited) powerRestored01 = std::min(powerRestored01 + 0.58f * h, 1.0f);

    // Outdoors it swings between 0.38 and 0.90 over roughly 18 s of simulated time; indoors it is
    // fixed.
    squallIntensity01 =
        insideMercyLobby ? 0.12f : 0.38f + 0.52f * (0.5f + 0.5f * std::sin(0.35f * simTimeSec));

    if (carAlarmActive) {
        carAlarmTimerSec = std::max(carAlarmTimerSec - h, 0.0f);
        // The exact comparison works because std::max above returns precisely 0 once the timer
        // runs out. The alarm is settled before lured is read, so zombies turn back to the player
        // in that same frame.
        if (carAlarmTimerSec == 0.0f) carAlarmActive = false;
    }
    const bool lured = carAlarmActive;

    const SimDusktideVec3 target = lured ? parkedCabPos : playerPos;
    const float speed = lured ? luredSpeed : chaseSpeed;
    for (SimDusktideZombie& zombie : zombies) {
        if (!zombie.alive) continue;
        const float d = zombie.pos.distanceXZ(target);
        // Holds off the division by d near zero. The longest stride is 0.16 (0.05 s at 3.2), far
        // below the reach of 1.35, so a zombie cannot step past its target.
        if (d > zombieReach) {
            const float stride = h * speed;
            zombie.pos.x += (target.x - zombie.pos.x) / d * stride;
            zombie.pos.z += (target.z - zombie.pos.z) / d * stride;
            zombie.distractedByAlarm = lured;
        }
    }
}

// Moves the core through three states in one direction: lying, carried, delivered. A press while
// carrying out of range changes nothing, so the core cannot be put down elsewhere.
int SimDusktideArenaKernel::triggerInteract() {
    if (carryingConEdCore) {
        if (playerPos.distanceXZ(substationPos) > deliverRange) return interactNothing;
        carryingConEdCore = false;
        powerGridIgnited = true;
        // With the carrying flag cleared, step no longer moves the core, so this position lasts.
        corePos = {substationPos.x, 0.45f, substationPos.z + 0.65f};
        scrap = saturatingAdd(scrap, 250);
        return interactDelivered;
    }
    // Once delivered the core stays at the substation.
    if (powerGridIgnited) return interactNothing;
    if (playerPos.distanceXZ(corePos) > pickUpRange) return interactNothing;
    // corePos itself changes in the next step, which places the core in front of the player.
    carryingConEdCore = true;
    return interactPickedUp;
}

int SimDusktideArenaKernel::triggerFire(bool isShotgun) {
    // Comes before the target search, so a shot that misses still sets off the alarm. Firing again
    // in range restarts the full 14 s. From the starting point the cab is about 20.9 away, already
    // close enough.
    if (isShotgun && playerPos.distanceXZ(parkedCabPos) <= alarmRange) {
        carAlarmActive = true;
        carAlarmTimerSec = alarmDurationSec;
    }

    const float s = std::sin(playerYaw);
    const float c = std::cos(playerYaw);
    // Serves as both the range limit and the best distance so far; it shrinks with each accepted
    // target, which leaves the nearest one. On a tie the earlier zombie in the list wins.
    float best = fireRange;
    SimDusktideZombie* chosen = nullptr;
    for (SimDusktideZombie& zombie : zombies) {
        if (!zombie.alive) continue;
        const float dx = zombie.pos.x - playerPos.x;
        const float dz = zombie.pos.z - playerPos.z;
        const float d = std::sqrt(dx * dx + dz * dz);
        if (!(d > fireMinRange && d < best)) continue;
        // The cosine of the angle between facing and target, so 0.82 allows about 35° to either
        // side. A zombie 24 ahead and 4 aside gives 24 / 24.33 = 0.986 and qualifies.
        if ((dx * -s + dz * -c) / d > fireCone) {
            chosen = &zombie;
            best = d;
        }
    }
    if (!chosen) return fireMiss;

    chosen->hp -= isShotgun ? 120.0f : 55.0f;
    // Exactly 0 hp is a kill: 120 hp falls to one shotgun shot, while 100 hp takes two from the
    // other weapon (45, then −10).
    if (chosen->hp > 0.0f) return fireHit;
    // The dead stay in the list, so movement, targeting and the snapshot's count must each check
    // this flag.
    chosen->alive = false;
    scrap = saturatingAdd(scrap, powerGridIgnited ? 45 : 30);
    return fireKill;
}

// The count of living zombies is worked out on each call. The alarm timer, cab position and
// individual zombies are left out, so a run cannot be rebuilt from a snapshot; toJson is the form
// for that.
SimDusktideSnapshot SimDusktideArenaKernel::snapshot() const {
    SimDusktideSnapshot snap;
    snap.tick = tick;
    snap.playerPos = playerPos;
    snap.playerYaw = playerYaw;
    snap.playerHP = playerHP;
    snap.scrap = scrap;
    snap.carryingConEdCore = carryingConEdCore;
    snap.powerRestored01 = powerRestored01;
    snap.insideMercyLobby = insideMercyLobby;
    snap.mercyFloorIndex = mercyFloorIndex;
    snap.squallIntensity01 = squallIntensity01;
    snap.carAlarmActive = carAlarmActive;
    snap.aliveZombies = std::count_if(zombies.begin(), zombies.end(), [](const auto& z) { return z.alive; });
    snap.corePos = corePos;
    snap.substationPos = substationPos;
    snap.mercyLobbyPos = mercyLobbyPos;
    return snap;
}

StrictJson::Value SimDusktideArenaKernel::toJson() const {
    StrictJson::Value zombieArray = StrictJson::Value::array();
    for (const auto& zombie : zombies) zombieArray.push_back(zombie.toJson());
    return StrictJson::ObjectWriter()
        .put("tick", tick)
        .putFloat("simTimeSec", simTimeSec)
        .put("playerPos", playerPos.toJson())
        .putFloat("playerYaw", playerYaw)
        .putFloat("playerHP", playerHP)
        .put("scrap", scrap)
        .put("corePos", corePos.toJson())
        .put("substationPos", substationPos.toJson())
        .put("mercyLobbyPos", mercyLobbyPos.toJson())
        .put("parkedCabPos", parkedCabPos.toJson())
        .put("carryingConEdCore", carryingConEdCore)
        .put("powerGridIgnited", powerGridIgnited)
        .putFloat("powerRestored01", powerRestored01)
        .put("insideMercyLobby", insideMercyLobby)
        .put("mercyFloorIndex", mercyFloorIndex)
        .putFloat("squallIntensity01", squallIntensity01)
        .put("carAlarmActive", carAlarmActive)
        .putFloat("carAlarmTimerSec", carAlarmTimerSec)
        .put("zombies", std::move(zombieArray))
        .take();
}

SimDusktideArenaKernel SimDusktideArenaKernel::fromJson(const StrictJson::Value& json) {
    StrictJson::ObjectReader r(json, "SimDusktideArenaKernel");
    SimDusktideArenaKernel k;
    k.tick = r.requireInt64("tick");
    k.simTimeSec = r.requireFloat("simTimeSec");
    k.playerPos = SimDusktideVec3::fromJson(r.requireObject("playerPos"));
    k.playerYaw = r.requireFloat("playerYaw");
    k.playerHP = r.requireFloat("playerHP");
    k.scrap = r.requireInt64("scrap");
    k.corePos = SimDusktideVec3::fromJson(r.requireObject("corePos"));
    k.substationPos = SimDusktideVec3::fromJson(r.requireObject("substationPos"));
    k.mercyLobbyPos = SimDusktideVec3::fromJson(r.requireObject("mercyLobbyPos"));
    k.parkedCabPos = SimDusktideVec3::fromJson(r.requireObject("parkedCabPos"));
    k.carryingConEdCore = r.requireBool("carryingConEdCore");
    k.powerGridIgnited = r.requireBool("powerGridIgnited");
    k.powerRestored01 = r.requireFloat("powerRestored01");
    k.insideMercyLobby = r.requireBool("insideMercyLobby");
    k.mercyFloorIndex = r.requireInt64("mercyFloorIndex");
    k.squallIntensity01 = r.requireFloat("squallIntensity01");
    k.carAlarmActive = r.requireBool("carAlarmActive");
    k.carAlarmTimerSec = r.requireFloat("carAlarmTimerSec");
    // The default constructor has already put the initial zombies here; without the clear, the
    // saved ones would be added behind them.
    k.zombies.clear();
    for (const auto& zombie : r.requireArray("zombies")) k.zombies.push_back(SimDusktideZombie::fromJson(zombie));
    return k;
}
