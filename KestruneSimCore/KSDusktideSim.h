/*
 * C interface to the arena kernel for hosts in any language with a C foreign-function interface.
 * A run lives behind an opaque handle from ks_dusktide_sim_create until ks_dusktide_sim_destroy.
 * Nothing is shared between handles; calls on one handle must not overlap (there is no lock).
 * A null handle is never an error: it yields 0 or no effect.
 */
#ifndef KESTRUNE_KS_DUSKTIDE_SIM_H
#define KESTRUNE_KS_DUSKTIDE_SIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Number of floats that ks_dusktide_sim_snapshot writes. */
#define KS_DUSKTIDE_SNAPSHOT_FLOATS 20

#if defined(__GNUC__)
#define KS_DUSKTIDE_API __attribute__((visibility("default")))
#else
#define KS_DUSKTIDE_API
#endif

/*
 * The twenty snapshot slots by name, in buffer order. Every field is a float so that the record can
 * be passed to ks_dusktide_sim_snapshot as its buffer. Integers are converted to the nearest float
 * (exact up to 16,777,216); flags read 1.0 for true and 0.0 for false.
 */
typedef struct KSDusktideCSnapshot {
    float tick;
    float playerX;
    float playerY;
    float playerZ;
    float playerYaw;
    float coreX;
    float coreY;
    float coreZ;
    float substationX;
    float substationZ;
    float mercyX;
    float mercyZ;
    float powerRestored01;
    float squallIntensity01;
    float scrap;
    float carryingCore;
    float insideMercyLobby;
    float mercyFloorIndex;
    float carAlarmActive;
    float aliveZombies;
} KSDusktideCSnapshot;

/* A new run in its initial state; never null. The caller owns the handle. */
KS_DUSKTIDE_API void* ks_dusktide_sim_create(void);
/* Frees the run; null does nothing. The handle is invalid afterwards. */
KS_DUSKTIDE_API void ks_dusktide_sim_destroy(void* handle);
/* One frame of dt seconds with the host's stick input and yaw change; null does nothing. */
KS_DUSKTIDE_API void ks_dusktide_sim_step(void* handle, float dt, float moveForward, float moveStrafe, float yawDelta);
/* 0 nothing happened, 1 core picked up, 2 core delivered; null gives 0. */
KS_DUSKTIDE_API int32_t ks_dusktide_sim_interact(void* handle);
/* Fires the shotgun when isShotgun is not 0, else the other weapon: 0 miss, 1 hit, 2 kill; null gives 0. */
KS_DUSKTIDE_API int32_t ks_dusktide_sim_fire(void* handle, int32_t isShotgun);
/* Writes the 20 snapshot floats to out and returns 20; a null handle or buffer writes nothing and gives 0. */
KS_DUSKTIDE_API int32_t ks_dusktide_sim_snapshot(void* handle, float* out);

#ifdef __cplusplus
}
#endif

#endif /* KESTRUNE_KS_DUSKTIDE_SIM_H */
