/* A host written in C that drives the arena through the shared library's C interface only. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "KestruneSimCore/KSDusktideSim.h"

/* Failed checks are counted instead of ending the run, so one run reports them all; main turns any
   non-zero count into exit status 1. */
static int failures = 0;

/* The do/while (0) makes the macro a single statement, so it can be the body of an unbraced for
   loop, as below. */
#define CHECK(cond)                                                        \
    do {                                                                   \
        if (!(cond)) {                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                    \
        }                                                                  \
    } while (0)

static void fresh_snapshot(void) {
    /* Slot 0 is the tick, 2 and 3 the player's height and z, 13 the squall, 14 the scrap and 19
       the living zombies. The comparison is exact, so each literal must round to the very float
       the run starts with. */
    static const float expected[KS_DUSKTIDE_SNAPSHOT_FLOATS] = {
        0.0f, 0.0f, 1.7f, -14.0f, 0.0f, 0.0f, 0.0f, -24.0f, 8.5f, -48.0f,
        -18.0f, -68.0f, 0.0f, 0.35f, 50.0f, 0.0f, 0.0f, 0.0f, 0.0f, 5.0f};
    void* sim = ks_dusktide_sim_create();
    float slots[KS_DUSKTIDE_SNAPSHOT_FLOATS];
    int i;
    CHECK(sim != NULL);
    /* The literal 20, rather than the macro, pins the reported slot count, so a change of the
       record's size shows up here. */
    CHECK(ks_dusktide_sim_snapshot(sim, slots) == 20);
    for (i = 0; i < KS_DUSKTIDE_SNAPSHOT_FLOATS; ++i) {
        /* Nine significant digits tell any two floats apart, so a mismatch in the last bit is
           still visible in the message. */
        if (slots[i] != expected[i]) fprintf(stderr, "slot %d: %.9g, expected %.9g\n", i, slots[i], expected[i]);
        CHECK(slots[i] == expected[i]);
    }
    ks_dusktide_sim_destroy(sim);
}

static void first_step(void) {
    void* sim = ks_dusktide_sim_create();
    float slots[KS_DUSKTIDE_SNAPSHOT_FLOATS];
    ks_dusktide_sim_step(sim, 1.0f / 60.0f, 0.0f, 0.0f, 0.0f);
    CHECK(ks_dusktide_sim_snapshot(sim, slots) == 20);
    CHECK(slots[0] == 1.0f);
    /* The squall follows 0.38 + 0.52 × (0.5 + 0.5 × sin(0.35 t)); at t = 1/60 that is about
       0.64152, well inside the tolerance. */
    CHECK(fabsf(slots[13] - 0.6415f) < 1e-4f);
    CHECK(slots[2] == 1.7f && slots[3] == -14.0f);
    ks_dusktide_sim_destroy(sim);
}

static void null_handles_and_buffers(void) {
    float slots[KS_DUSKTIDE_SNAPSHOT_FLOATS];
    void* sim = ks_dusktide_sim_create();
    int i;
    /* A value the simulation would not produce here, so that any write made by a refused call is
       noticed afterwards. */
    for (i = 0; i < KS_DUSKTIDE_SNAPSHOT_FLOATS; ++i) slots[i] = -123.0f;
    CHECK(ks_dusktide_sim_snapshot(NULL, slots) == 0);
    CHECK(ks_dusktide_sim_snapshot(sim, NULL) == 0);
    CHECK(ks_dusktide_sim_snapshot(NULL, NULL) == 0);
    for (i = 0; i < KS_DUSKTIDE_SNAPSHOT_FLOATS; ++i) CHECK(slots[i] == -123.0f);
    CHECK(ks_dusktide_sim_interact(NULL) == 0);
    CHECK(ks_dusktide_sim_fire(NULL, 1) == 0);
    CHECK(ks_dusktide_sim_fire(NULL, 0) == 0);
    /* Neither this call nor destroy returns anything; the check is that both come back from a null
       handle. */
    ks_dusktide_sim_step(NULL, 0.016f, 1.0f, 0.0f, 0.0f);
    ks_dusktide_sim_destroy(NULL);
    /* The real run is untouched by all of that. */
    CHECK(ks_dusktide_sim_snapshot(sim, slots) == 20);
    CHECK(slots[0] == 0.0f && slots[19] == 5.0f);
    ks_dusktide_sim_destroy(sim);
}

static void fire_arguments(void) {
    void* one = ks_dusktide_sim_create();
    void* two = ks_dusktide_sim_create();
    void* other = ks_dusktide_sim_create();
    float a[KS_DUSKTIDE_SNAPSHOT_FLOATS], b[KS_DUSKTIDE_SNAPSHOT_FLOATS], c[KS_DUSKTIDE_SNAPSHOT_FLOATS];
    /* From the start, zombie 1 is straight ahead: one shotgun blast kills it, the other weapon needs two. */
    CHECK(ks_dusktide_sim_fire(one, 1) == 2);
    /* Any non-zero argument selects the shotgun, so 2 has to act exactly like 1. The result is 1
       for a hit and 2 for a kill. */
    CHECK(ks_dusktide_sim_fire(two, 2) == 2);
    CHECK(ks_dusktide_sim_fire(other, 0) == 1);
    CHECK(ks_dusktide_sim_fire(other, 0) == 2);
    ks_dusktide_sim_snapshot(one, a);
    ks_dusktide_sim_snapshot(two, b);
    ks_dusktide_sim_snapshot(other, c);
    CHECK(memcmp(a, b, sizeof a) == 0);
    /* One kill before the power is on pays 30 scrap, 50 + 30 = 80, and leaves four of the five
       zombies. */
    CHECK(a[14] == 80.0f && a[19] == 4.0f);
    CHECK(c[14] == 80.0f && c[19] == 4.0f);
    ks_dusktide_sim_destroy(one);
    ks_dusktide_sim_destroy(two);
    ks_dusktide_sim_destroy(other);
}

static void carry_the_core_and_independent_runs(void) {
    void* sim = ks_dusktide_sim_create();
    void* idle = ks_dusktide_sim_create();
    KSDusktideCSnapshot snap;
    int i;
    CHECK(ks_dusktide_sim_interact(sim) == 0); /* 10 from the core */
    /* 17 steps of 0.05 s at 6.1 per second cover 5.185, which brings the core from 10 away to
       4.815, inside the pick-up reach of 5.2. */
    for (i = 0; i < 17; ++i) ks_dusktide_sim_step(sim, 0.05f, 1.0f, 0.0f, 0.0f);
    CHECK(ks_dusktide_sim_interact(sim) == 1);
    ks_dusktide_sim_step(sim, 0.05f, 0.0f, 0.0f, 0.0f);
    /* The named record is laid out exactly like the buffer. */
    CHECK(ks_dusktide_sim_snapshot(sim, &snap.tick) == 20);
    CHECK(snap.tick == 18.0f);
    CHECK(snap.carryingCore == 1.0f);
    CHECK(fabsf(snap.coreY - 1.15f) < 1e-6f);
    /* At yaw 0 the player faces −z, so a core held 1.15 ahead has the smaller z. */
    CHECK(fabsf(snap.coreZ - (snap.playerZ - 1.15f)) < 1e-5f);
    CHECK(snap.substationX == 8.5f && snap.mercyZ == -68.0f);

    /* The second run was never stepped, so starting values here show that the two handles share no
       state. */
    CHECK(ks_dusktide_sim_snapshot(idle, &snap.tick) == 20);
    CHECK(snap.tick == 0.0f && snap.carryingCore == 0.0f && snap.playerZ == -14.0f);
    ks_dusktide_sim_destroy(sim);
    ks_dusktide_sim_destroy(idle);
}

static void non_finite_step(void) {
    void* sim = ks_dusktide_sim_create();
    float slots[KS_DUSKTIDE_SNAPSHOT_FLOATS];
    int i;
    ks_dusktide_sim_step(sim, NAN, 1.0f, 0.0f, 0.0f);
    ks_dusktide_sim_step(sim, INFINITY, 1.0f, 0.0f, 0.0f);
    ks_dusktide_sim_step(sim, -INFINITY, 1.0f, 0.0f, 0.0f);
    ks_dusktide_sim_snapshot(sim, slots);
    for (i = 0; i < KS_DUSKTIDE_SNAPSHOT_FLOATS; ++i) CHECK(isfinite(slots[i]));
    CHECK(slots[0] == 3.0f);
    /* Each non-finite step counts as the longest one, 0.05 s, even minus infinity: three steps
       forward give 3 × 0.305 = 0.915. */
    CHECK(fabsf(slots[3] - (-14.0f - 3.0f * 0.05f * 6.1f)) < 1e-4f);
    ks_dusktide_sim_destroy(sim);
}

int main(void) {
    fresh_snapshot();
    first_step();
    null_handles_and_buffers();
    fire_arguments();
    carry_the_core_and_independent_runs();
    non_finite_step();
    if (failures) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("C host: all checks passed\n");
    return 0;
}
