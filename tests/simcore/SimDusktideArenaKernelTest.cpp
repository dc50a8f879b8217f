/*
 * Drives the arena simulation directly and checks its rules at their edges: movement, walls,
 * lobby, core delivery, shooting, car alarm, zombies and JSON. Tests set the kernel's public
 * fields to reach a situation, then call step, triggerInteract or triggerFire and read the fields
 * back. Only step advances time, and it also settles the height, lobby and floor after a test has
 * moved the player by hand. Many expected values are compared exactly in single precision, so even
 * a reordered sum in the kernel can make a test fail.
 */
#include "KestruneSimCore/SimDusktideArenaKernel.h"
#include "platform/json/StrictJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

using Kernel = SimDusktideArenaKernel;
constexpr float inff = std::numeric_limits<float>::infinity();

// Puts the player at an x–z position; a zero-input step then settles height, lobby and floor there.
void placePlayer(Kernel& k, float x, float z) {
    // The height is left as it was. Interactions can be tried without a step in between, since
    // their reach is measured from x and z alone.
    k.playerPos.x = x;
    k.playerPos.z = z;
}

// A kernel whose zombies are out of the way, so shots and steps only concern the rest.
Kernel withZombies(std::vector<SimDusktideZombie> zombies) {
    Kernel k;
    // Replaces the five zombies a new kernel starts with; an empty list leaves the arena without
    // any.
    k.zombies = std::move(zombies);
    return k;
}

}  // namespace

TEST(SimDusktideArenaKernel, InitialState) {
    const Kernel k;
    EXPECT_EQ(k.tick, 0);
    EXPECT_EQ(k.simTimeSec, 0.0f);
    EXPECT_EQ(k.playerPos, SimDusktideVec3(0, 1.7f, -14));
    EXPECT_EQ(k.playerYaw, 0.0f);
    EXPECT_EQ(k.playerHP, 100.0f);
    EXPECT_EQ(k.scrap, 50);
    EXPECT_EQ(k.corePos, SimDusktideVec3(0, 0, -24));
    EXPECT_EQ(k.substationPos, SimDusktideVec3(8.5f, 0, -48));
    EXPECT_EQ(k.mercyLobbyPos, SimDusktideVec3(-18, 0, -68));
    EXPECT_EQ(k.parkedCabPos, SimDusktideVec3(-6.2f, 0, -34));
    // One check for four flags: it fails if any of them starts set.
    EXPECT_FALSE(k.carryingConEdCore || k.powerGridIgnited || k.insideMercyLobby || k.carAlarmActive);
    EXPECT_EQ(k.powerRestored01, 0.0f);
    EXPECT_EQ(k.mercyFloorIndex, 0);
    EXPECT_EQ(k.squallIntensity01, 0.35f);
    EXPECT_EQ(k.carAlarmTimerSec, 0.0f);
    // Id, position and hit points; the alive and distracted flags come from the type's defaults,
    // which the loop checks as well.
    const SimDusktideZombie roster[] = {{1, {-4, 0, -38}, 100},   {2, {5, 0, -42}, 100},
                                        {3, {-2.5f, 0, -52}, 140}, {4, {9.2f, 0, -55}, 100},
                                        {5, {-11, 0, -60}, 120}};
    ASSERT_EQ(k.zombies.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(k.zombies[i], roster[i]) << i;
        EXPECT_TRUE(k.zombies[i].alive);
        EXPECT_FALSE(k.zombies[i].distractedByAlarm);
    }
    const auto s = k.snapshot();
    // The snapshot holds a count of living zombies in place of the list, so it must be worked out
    // from the alive flags.
    EXPECT_EQ(s.aliveZombies, 5);
    EXPECT_EQ(s.playerPos, k.playerPos);
    EXPECT_EQ(s.scrap, 50);
}

// Finite steps are clamped to 0.001 to 0.05 s. Non-finite ones become 0.05, so minus infinity
// gives the longest step while −3 gives the shortest.
TEST(SimDusktideArenaKernel, TimeStepTable) {
    struct Case {
        float dt, h;
    };
    const Case cases[] = {{0.0f, 0.001f},  {-3.0f, 0.001f}, {0.0005f, 0.001f}, {0.001f, 0.001f},
                          {0.02f, 0.02f},  {0.0499f, 0.0499f}, {0.05f, 0.05f}, {0.2f, 0.05f},
                          {std::nanf(""), 0.05f}, {inff, 0.05f}, {-inff, 0.05f}};
    for (const auto& c : cases) {
        Kernel k;
        k.step(c.dt, 0, 0, 0);
        // The clock starts at 0, so after a single step it equals the clamped length exactly.
        EXPECT_EQ(k.simTimeSec, c.h) << "dt " << c.dt;
        EXPECT_EQ(k.tick, 1) << "dt " << c.dt;
        // The second step also moves the player, so a bad step length that reached the positions
        // would show up as a non-finite coordinate.
        k.step(c.dt, 1, 0, 0);
        EXPECT_EQ(k.tick, 2);
        EXPECT_TRUE(std::isfinite(k.playerPos.z) && std::isfinite(k.zombies[0].pos.x)) << "dt " << c.dt;
    }
}

TEST(SimDusktideArenaKernel, TickSaturates) {
    Kernel k;
    // The first step reaches the maximum and the second must stay there; a plain increment would
    // overflow.
    k.tick = std::numeric_limits<int64_t>::max() - 1;
    k.step(0.01f, 0, 0, 0);
    k.step(0.01f, 0, 0, 0);
    EXPECT_EQ(k.tick, std::numeric_limits<int64_t>::max());
}

// Forward is (−sin yaw, −cos yaw) and strafe is (cos yaw, −sin yaw) in x and z, so yaw 0 faces −z
// and a quarter turn faces −x. The yaw change is added before the move, as the same step already
// goes the new way.
TEST(SimDusktideArenaKernel, MovesAlongYawAndAddsYawDelta) {
    const float pi2 = std::numbers::pi_v<float> / 2;
    struct Case {
        float yaw, forward, strafe;
        float dx, dz;  // expected displacement direction, times 0.05 × 6.1
    };
    // One unit of input covers 0.05 × 6.1 = 0.305. The last case shows that input is not limited
    // to 1: a forward of 2 covers 0.61.
    const Case cases[] = {{0, 1, 0, 0, -1}, {0, -1, 0, 0, 1}, {0, 0, 1, 1, 0}, {pi2, 1, 0, -1, 0}, {pi2, 0, 1, 0, -1},
                          {0, 2, 0, 0, -2}};
    for (const auto& c : cases) {
        Kernel k;
        k.step(0.05f, c.forward, c.strafe, c.yaw);
        EXPECT_EQ(k.playerYaw, c.yaw);
        EXPECT_NEAR(k.playerPos.x, 0.0f + c.dx * 0.305f, 1e-5f);
        EXPECT_NEAR(k.playerPos.z, -14.0f + c.dz * 0.305f, 1e-5f);
    }
    // Exact single-precision form of one step forward at yaw 0.3.
    Kernel k;
    k.step(0.05f, 1, 0.5f, 0.3f);
    const float s = std::sin(0.3f), c = std::cos(0.3f);
    // Written with the kernel's order of operations and compared exactly; a mathematically equal
    // formula could round differently.
    EXPECT_EQ(k.playerPos.x, 0.0f + 0.05f * 6.1f * (0.5f * c - 1.0f * s));
    EXPECT_EQ(k.playerPos.z, -14.0f + 0.05f * 6.1f * (-0.5f * s - 1.0f * c));
}

TEST(SimDusktideArenaKernel, WallsHoldThePlayerExactlyAtTheBlockEdge) {
    struct Case {
        float forward, strafe, x, z;
    };
    // NAN marks the axis a case does not check. The walls are at x = −32 and 28 and at z = −86 and
    // 4.
    for (const Case& c : {Case{1, 0, NAN, -86}, Case{-1, 0, NAN, 4}, Case{0, 1, 28, NAN}, Case{0, -1, -32, NAN}}) {
        Kernel k;
        // 400 steps of 0.305 add up to 122, more than the longest way to a wall, which is 72, so
        // the player ends up pressed against it.
        for (int i = 0; i < 400; ++i) k.step(0.05f, c.forward, c.strafe, 0);
        if (!std::isnan(c.x)) {
            EXPECT_EQ(k.playerPos.x, c.x);
        }
        if (!std::isnan(c.z)) {
            EXPECT_EQ(k.playerPos.z, c.z);
        }
    }
}

TEST(SimDusktideArenaKernel, LobbyFloorsAndStair) {
    struct Case {
        float dx, dz;
        bool inside;
        int64_t floor;
        float y;
    };
    // Offsets are from the lobby centre. On the stair r = (−dz − 1.5) / 4.2, clamped to 0..1, and
    // the eye height is 1.7 + 3.8 r: dz = −3.6 gives r = 0.5 and 3.6. Halfway up still counts as
    // floor 1, while r ≈ 0.595 is floor 2. The corner at (−7.5, 6.5) is inside.
    const Case cases[] = {
        {2, -3.6f, true, 1, 3.6f},     // stair, r = 0.5
        {2, -4.0f, true, 2, 1.7f + 3.8f * (2.5f / 4.2f)},  // stair, r ≈ 0.595
        {2, -1.4f, true, 1, 1.7f},     // before the stair
        {3, -6.0f, true, 2, 5.5f},     // top of the stair, r clamped to 1
        {0, -5.0f, true, 2, 5.5f},     // upper floor
        {0, 0, true, 1, 1.7f},         // ground floor
        {-7.5f, 6.5f, true, 1, 1.7f},  // corner of the lobby
        {7.6f, 0, false, 0, 1.7f},     // just outside
    };
    for (const auto& c : cases) {
        Kernel k = withZombies({});
        placePlayer(k, -18.0f + c.dx, -68.0f + c.dz);
        // No movement input, so the step only settles the height and floor for the spot just set.
        k.step(0.01f, 0, 0, 0);
        EXPECT_EQ(k.insideMercyLobby, c.inside) << c.dx << "," << c.dz;
        EXPECT_EQ(k.mercyFloorIndex, c.floor) << c.dx << "," << c.dz;
        EXPECT_NEAR(k.playerPos.y, c.y, 1e-5f) << c.dx << "," << c.dz;
        // Indoors the squall is a flat 0.12; outdoors it follows the clock, here after one step of
        // 0.01 s, giving about 0.641.
        EXPECT_EQ(k.squallIntensity01, c.inside ? 0.12f : 0.38f + 0.52f * (0.5f + 0.5f * std::sin(0.35f * 0.01f)));
    }
    // Leaving the upper floor puts the player back at 1.7, outside, in the same step.
    Kernel k = withZombies({});
    placePlayer(k, -18.0f, -68.0f - 5.0f);
    k.step(0.01f, 0, 0, 0);
    // Must hold before going on: only from the upper floor does the drop back to 1.7 prove
    // anything.
    ASSERT_EQ(k.mercyFloorIndex, 2);
    placePlayer(k, -18.0f + 9.0f, -68.0f);
    k.step(0.01f, 0, 0, 0);
    EXPECT_FALSE(k.insideMercyLobby);
    EXPECT_EQ(k.mercyFloorIndex, 0);
    EXPECT_EQ(k.playerPos.y, 1.7f);
}

TEST(SimDusktideArenaKernel, CoreIsPickedUpCarriedAndDelivered) {
    Kernel k = withZombies({});
    placePlayer(k, 5.2f, -24.0f);  // exactly 5.2 from the core
    // The reach includes its limit, so exactly 5.2 is enough, and the 1.7 between eye height and
    // core does not count.
    EXPECT_EQ(k.triggerInteract(), Kernel::interactPickedUp);
    EXPECT_TRUE(k.carryingConEdCore);

    // Carried: 1.15 ahead of the player, 0.55 below the eyes, slower walking.
    k.step(0.05f, 1, 0, 0);
    // Carrying lowers the speed from 6.1 to 4.4, so this step covers 0.22 instead of 0.305.
    EXPECT_EQ(k.playerPos.z, -24.0f - 0.05f * 4.4f);
    // The core is placed from the player's position after the move; using the position before it
    // would leave the core 0.22 behind.
    EXPECT_EQ(k.corePos, SimDusktideVec3(5.2f, 1.7f - 0.55f, k.playerPos.z - 1.15f));
    // The core follows the player up the stair.
    placePlayer(k, -18.0f + 2.0f, -68.0f - 3.6f);
    k.step(0.01f, 0, 0, 0);
    EXPECT_NEAR(k.corePos.y, 3.6f - 0.55f, 1e-5f);

    // Too far from the substation does nothing; exactly 6.0 delivers.
    placePlayer(k, 8.5f, -48.0f + 6.01f);
    // A failed delivery must not drop the core: the player still carries it after the call.
    EXPECT_EQ(k.triggerInteract(), Kernel::interactNothing);
    EXPECT_TRUE(k.carryingConEdCore);
    // Here the 6.0 lies along x, and the player still has the height from the stair, so the exact
    // match shows the distance is horizontal.
    placePlayer(k, 8.5f - 6.0f, -48.0f);
    EXPECT_EQ(k.triggerInteract(), Kernel::interactDelivered);
    EXPECT_FALSE(k.carryingConEdCore);
    EXPECT_TRUE(k.powerGridIgnited);
    // Delivery pays 250 on top of the starting 50.
    EXPECT_EQ(k.scrap, 300);
    EXPECT_EQ(k.corePos, SimDusktideVec3(8.5f, 0.45f, -48.0f + 0.65f));

    // Delivery is final, even standing on the core.
    placePlayer(k, k.corePos.x, k.corePos.z);
    // With the grid already lit the core cannot be picked up again, even at distance zero, so the
    // reward cannot be earned twice.
    EXPECT_EQ(k.triggerInteract(), Kernel::interactNothing);
    EXPECT_FALSE(k.carryingConEdCore);

    // Power comes back at 0.58 per second and stops at 1.
    k.step(0.05f, 0, 0, 0);
    EXPECT_EQ(k.powerRestored01, 0.58f * 0.05f);
    // Each step restores 0.029, so about 35 steps reach full power; the rest check that it stays
    // at exactly 1.
    for (int i = 0; i < 60; ++i) k.step(0.05f, 0, 0, 0);
    EXPECT_EQ(k.powerRestored01, 1.0f);
    EXPECT_EQ(k.corePos, SimDusktideVec3(8.5f, 0.45f, -48.0f + 0.65f));
}

TEST(SimDusktideArenaKernel, CoreOutOfReachIsNotPickedUp) {
    Kernel k;
    // Just past the limit of 5.2, the counterpart of the exact-reach case above.
    placePlayer(k, 5.21f, -24.0f);
    EXPECT_EQ(k.triggerInteract(), Kernel::interactNothing);
    EXPECT_FALSE(k.carryingConEdCore);
    EXPECT_EQ(k.scrap, 50);
}

TEST(SimDusktideArenaKernel, FireAtZombieOneFromTheStart) {
    struct Case {
        bool shotgun;
        std::vector<int> results;
        float hp;
    };
    // The shotgun takes 120 hit points and the other weapon 55: 100 falls to −20 in one blast, or
    // to 45 and then −10 in two shots. Hit points are not cut off at zero.
    for (const Case& c : {Case{false, {1, 2}, -10.0f}, Case{true, {2}, -20.0f}}) {
        Kernel k;
        for (int want : c.results) EXPECT_EQ(k.triggerFire(c.shotgun), want);
        EXPECT_EQ(k.zombies[0].hp, c.hp);
        EXPECT_FALSE(k.zombies[0].alive);
        EXPECT_EQ(k.scrap, 80);
        EXPECT_EQ(k.snapshot().aliveZombies, 4);
        for (size_t i = 1; i < 5; ++i) EXPECT_TRUE(k.zombies[i].alive);
    }
    // Zombie 3 (140 hp) takes two shotgun blasts; a kill after delivery pays 45.
    Kernel k = withZombies({{3, {-2.5f, 0, -52}, 140}});
    // Set by hand to get the higher kill reward without carrying the core first: 50 + 45 = 95.
    k.powerGridIgnited = true;
    EXPECT_EQ(k.triggerFire(true), Kernel::fireHit);
    // 140 − 120 leaves 20, so the first blast only hits and the second kills.
    EXPECT_EQ(k.triggerFire(true), Kernel::fireKill);
    EXPECT_EQ(k.scrap, 95);
    EXPECT_EQ(k.triggerFire(true), Kernel::fireMiss);  // dead zombies are never targets
    EXPECT_EQ(k.snapshot().aliveZombies, 0);
}

TEST(SimDusktideArenaKernel, TargetChoiceTable) {
    // Player at (0, −14) facing −z.
    struct Case {
        const char* what;
        std::vector<SimDusktideZombie> zombies;
        // Besides the hit itself, the loop checks that every other zombie keeps its full hit
        // points, so a shot can never hurt two.
        int64_t hitID;  // 0: miss
    };
    // A target must be alive, between 0.1 and 45 away, and have a facing value above 0.82, the
    // cosine of its angle off the forward line. Among those the nearest wins, and only a strictly
    // nearer one replaces an earlier find. In the nearest case the distances are 16, about 6.1 and
    // about 11, so zombie 2 is hit.
    const Case cases[] = {
        {"nearer than 0.1", {{1, {0, 0, -14.05f}, 100}}, 0},
        {"farther than 45", {{1, {0, 0, -14 - 45.5f}, 100}}, 0},
        {"just inside 45", {{1, {0, 0, -14 - 44.9f}, 100}}, 1},
        {"behind", {{1, {0, 0, -4}, 100}}, 0},
        {"outside the cone", {{1, {10, 0, -24}, 100}}, 0},  // facing value 0.707
        {"inside the cone", {{1, {5, 0, -24}, 100}}, 1},    // facing value 0.894
        {"nearest in the cone wins", {{1, {0, 0, -30}, 100}, {2, {1, 0, -20}, 100}, {3, {-0.5f, 0, -25}, 100}}, 2},
        {"a nearer zombie outside the cone does not block", {{1, {3, 0, -15}, 100}, {2, {0, 0, -40}, 100}}, 2},
        {"equal distance: earlier in the list", {{1, {3, 0, -24}, 100}, {2, {-3, 0, -24}, 100}}, 1},
        {"dead zombie skipped", {{1, {0, 0, -20}, 100}, {2, {0, 0, -30}, 100}}, 2},
    };
    for (const auto& c : cases) {
        Kernel k = withZombies(c.zombies);
        // The initialisers leave the zombies alive, so this case is recognised by its name and its
        // first zombie killed here; renaming the case means changing this line too.
        if (std::string(c.what) == "dead zombie skipped") k.zombies[0].alive = false;
        const int result = k.triggerFire(false);
        // The weaker weapon is used so that a hit of 55 never kills a zombie of 100 and the result
        // is a plain hit.
        EXPECT_EQ(result, c.hitID ? Kernel::fireHit : Kernel::fireMiss) << c.what;
        for (const auto& z : k.zombies) {
            const float startHP = 100.0f;
            EXPECT_EQ(z.hp, z.id == c.hitID ? startHP - 55.0f : startHP) << c.what << " zombie " << z.id;
        }
    }
    // The cone boundary itself is outside: from (0, −14) at yaw 0 this zombie's facing value is 0.82f
    // exactly in single precision; one unit in the last place nearer the forward line it is inside.
    const float boundaryX = 0x1.beb904p+1f;
    // At about 6.1 away the zombie is well within range, so only the cone decides; a facing value
    // equal to the limit is a miss.
    Kernel edge = withZombies({{1, {boundaryX, 0, -19}, 100}});
    EXPECT_EQ(edge.triggerFire(false), Kernel::fireMiss);
    Kernel inside = withZombies({{1, {std::nextafter(boundaryX, 0.0f), 0, -19}, 100}});
    EXPECT_EQ(inside.triggerFire(false), Kernel::fireHit);
}

TEST(SimDusktideArenaKernel, CarAlarmLuresZombiesToTheCab) {
    Kernel k;
    placePlayer(k, -6.2f, -34.0f + 22.0f);  // exactly 22 from the cab
    k.playerYaw = std::numbers::pi_v<float>;  // facing +z, away from every zombie
    // The blast hits nothing, yet it sets off the alarm: that depends on the distance to the cab,
    // 22 at most, and not on a hit.
    EXPECT_EQ(k.triggerFire(true), Kernel::fireMiss);
    EXPECT_TRUE(k.carAlarmActive);
    EXPECT_EQ(k.carAlarmTimerSec, 14.0f);

    const SimDusktideVec3 before = k.zombies[1].pos;
    k.step(0.05f, 0, 0, 0);
    EXPECT_EQ(k.carAlarmTimerSec, 14.0f - 0.05f);
    const float moved = before.distanceXZ(k.zombies[1].pos);
    // Lured zombies move at 3.2 per second, faster than the 2.35 at which they chase the player,
    // so one step covers 0.16.
    EXPECT_NEAR(moved, 0.05f * 3.2f, 1e-5f);
    EXPECT_LT(k.zombies[1].pos.distanceXZ(k.parkedCabPos), before.distanceXZ(k.parkedCabPos));
    EXPECT_EQ(k.zombies[1].pos.y, 0.0f);
    for (const auto& z : k.zombies) EXPECT_TRUE(z.distractedByAlarm) << z.id;

    // A second blast in range restarts the 14 s.
    k.triggerFire(true);
    EXPECT_EQ(k.carAlarmTimerSec, 14.0f);

    // Until the alarm stops the zombies gather at the cab; those within reach stand still.
    int steps = 0;
    // The step limit keeps a broken alarm from hanging the test; the range check below then fails
    // instead.
    while (k.carAlarmActive && steps < 1000) {
        k.step(0.05f, 0, 0, 0);
        ++steps;
    }
    // 14 / 0.05 is 280 steps, but repeated single-precision subtraction may leave a tiny remainder
    // that takes one more.
    EXPECT_GE(steps, 280);
    EXPECT_LE(steps, 281);
    // The last step would overshoot, so the timer is held at exactly zero.
    EXPECT_EQ(k.carAlarmTimerSec, 0.0f);
    // The last step already chased the player again at 2.35, clearing the flag of every mover.
    for (const auto& z : k.zombies) EXPECT_FALSE(z.distractedByAlarm) << z.id;
    const SimDusktideVec3 p = k.zombies[0].pos;
    k.step(0.05f, 0, 0, 0);
    EXPECT_NEAR(p.distanceXZ(k.zombies[0].pos), 0.05f * 2.35f, 1e-5f);
    EXPECT_LT(k.zombies[0].pos.distanceXZ(k.playerPos), p.distanceXZ(k.playerPos));
}

TEST(SimDusktideArenaKernel, ShotgunOutOfCabRangeStartsNoAlarm) {
    Kernel k;
    // A hundredth beyond the 22 that still sets the alarm off.
    placePlayer(k, -6.2f, -34.0f + 22.01f);
    k.triggerFire(true);
    EXPECT_FALSE(k.carAlarmActive);
    Kernel other;
    // Standing at the cab itself rules out distance as the reason the other weapon starts no
    // alarm.
    placePlayer(other, -6.2f, -34.0f);
    other.triggerFire(false);  // the other weapon never sets it off
    EXPECT_FALSE(other.carAlarmActive);
}

TEST(SimDusktideArenaKernel, ZombieWithinReachStaysAndKeepsItsFlag) {
    // Zombie 2 is exactly 1.35 from the player.
    Kernel k = withZombies({{1, {1.0f, 0, -14.0f}, 100}, {2, {1.35f, 0, -14.0f}, 100}, {3, {0, 0, -30}, 100}});
    // The flags are set while no alarm is running, so any flag that goes out was cleared by the
    // zombie's own move.
    for (auto& z : k.zombies) z.distractedByAlarm = true;
    k.step(0.05f, 0, 0, 0);
    EXPECT_EQ(k.zombies[0].pos, SimDusktideVec3(1.0f, 0, -14.0f));
    EXPECT_TRUE(k.zombies[0].distractedByAlarm);
    EXPECT_EQ(k.zombies[1].pos, SimDusktideVec3(1.35f, 0, -14.0f));
    // The reach of 1.35 is inclusive, and a zombie within it is passed over entirely: neither its
    // position nor its flag is updated.
    EXPECT_TRUE(k.zombies[1].distractedByAlarm);
    // Only the third zombie is out of reach; it walks 0.05 × 2.35 = 0.1175 toward the player and
    // loses its flag.
    EXPECT_EQ(k.zombies[2].pos, SimDusktideVec3(0, 0, -30.0f + 0.05f * 2.35f));
    EXPECT_FALSE(k.zombies[2].distractedByAlarm);
    // Dead zombies are left untouched.
    k.zombies[2].alive = false;
    const auto dead = k.zombies[2];
    k.step(0.05f, 0, 0, 0);
    // Compares the whole record, so a dead zombie may not change in any field.
    EXPECT_EQ(k.zombies[2], dead);
}

TEST(SimDusktideArenaKernel, ScrapSaturates) {
    Kernel k;
    k.scrap = std::numeric_limits<int64_t>::max() - 10;
    // The kill would add 30 with only 10 left to the maximum, so the scrap must stop there instead
    // of overflowing.
    EXPECT_EQ(k.triggerFire(true), Kernel::fireKill);
    EXPECT_EQ(k.scrap, std::numeric_limits<int64_t>::max());
    // Set directly to reach the delivery reward, the other place where scrap is added.
    k.carryingConEdCore = true;
    placePlayer(k, 8.5f, -48.0f);
    EXPECT_EQ(k.triggerInteract(), Kernel::interactDelivered);
    EXPECT_EQ(k.scrap, std::numeric_limits<int64_t>::max());
}

TEST(SimDusktideArenaKernel, JsonRoundTripAndEveryKeyRequired) {
    Kernel k;
    k.step(1.0f / 60, 0.7f, -0.2f, 0.123f);
    // The player is about 20.9 from the cab, so the blast also starts the alarm and the next step
    // flags zombies. The saved state thus differs from a new kernel in many fields, and a field
    // lost in JSON would be noticed.
    k.triggerFire(true);
    k.step(1.0f / 60, 1, 0, 0);
    k.triggerInteract();
    const auto json = k.toJson();
    // Pins the number of fields, so a newly added one has to be considered here and in fromJson.
    EXPECT_EQ(json.size(), 19u);
    EXPECT_EQ(Kernel::fromJson(StrictJson::parseOrThrow(StrictJson::dumpCompact(json))), k);
    for (const auto& item : json.items()) {
        // The key is removed from a copy, because the loop is still walking the original.
        auto broken = json;
        broken.erase(item.key());
        EXPECT_THROW(Kernel::fromJson(broken), StrictJson::JsonDecodeError) << item.key();
    }
    auto badZombie = json;
    // Keys inside list entries are just as mandatory as the top-level ones.
    badZombie["zombies"][2].erase("distractedByAlarm");
    EXPECT_THROW(Kernel::fromJson(badZombie), StrictJson::JsonDecodeError);
    auto badFlag = json;
    // A flag must be a real JSON boolean; the number 1 is not taken as true.
    badFlag["carAlarmActive"] = 1;
    EXPECT_THROW(Kernel::fromJson(badFlag), StrictJson::JsonDecodeError);
    auto extra = json;
    // Unknown keys are ignored, so a document with extra fields still loads to an equal kernel.
    extra["weather"] = "rain";
    EXPECT_EQ(Kernel::fromJson(extra), k);

    const auto snap = k.snapshot();
    const auto snapJson = snap.toJson();
    // The snapshot has fewer keys than the kernel's 19 and is read back by its own type.
    EXPECT_EQ(snapJson.size(), 15u);
    EXPECT_EQ(SimDusktideSnapshot::fromJson(StrictJson::parseOrThrow(StrictJson::dumpCompact(snapJson))), snap);
}
