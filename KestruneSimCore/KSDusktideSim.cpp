// The six C entry points over a reference-counted box that holds one arena kernel.
#include "KestruneSimCore/KSDusktideSim.h"

#include <cstddef>

#include "KestruneSimCore/SimDusktideArenaKernel.h"

// The struct must be exactly the slot floats with no padding, because the snapshot is written as a
// plain float array.
static_assert(sizeof(KSDusktideCSnapshot) == KS_DUSKTIDE_SNAPSHOT_FLOATS * sizeof(float));
// Pins the layout to the slots array below, where aliveZombies is the twentieth entry, index 19.
static_assert(offsetof(KSDusktideCSnapshot, aliveZombies) == 19 * sizeof(float));

namespace {

// The host's handle is the address of one box. Calls on one handle never overlap, so the count
// needs no synchronisation.
class KSDusktideSimBox {
public:
    SimDusktideArenaKernel kernel;

    static KSDusktideSimBox* fromHandle(void* handle) { return static_cast<KSDusktideSimBox*>(handle); }

    void retain() { ++references_; }
    // May delete the box, so the caller must not touch it afterwards. This requires a box made
    // with new, as the create function does.
    void release() {
        if (--references_ == 0) delete this;
    }

private:
    long references_ = 1;  // the creator's reference
};

// Holds a reference of its own for the duration of one call.
class CallReference {
public:
    // Needs a non-null box, which is why the entry points test the handle first.
    explicit CallReference(KSDusktideSimBox* box) : box_(box) { box_->retain(); }
    ~CallReference() { box_->release(); }
    // A copy would release a reference it never took and free the box too early.
    CallReference(const CallReference&) = delete;
    CallReference& operator=(const CallReference&) = delete;
    SimDusktideArenaKernel& kernel() { return box_->kernel; }

private:
    KSDusktideSimBox* box_;
};

float asFloat(bool b) { return b ? 1.0f : 0.0f; }

}  // namespace

extern "C" {

void* ks_dusktide_sim_create(void) { return new KSDusktideSimBox(); }

// Gives up the creator's reference, so it must be called once per handle. If a CallReference were
// still alive, the box would last until that one ended.
void ks_dusktide_sim_destroy(void* handle) {
    if (!handle) return;
    KSDusktideSimBox::fromHandle(handle)->release();
}

void ks_dusktide_sim_step(void* handle, float dt, float moveForward, float moveStrafe, float yawDelta) {
    if (!handle) return;
    CallReference call(KSDusktideSimBox::fromHandle(handle));
    call.kernel().step(dt, moveForward, moveStrafe, yawDelta);
}

int32_t ks_dusktide_sim_interact(void* handle) {
    if (!handle) return 0;
    CallReference call(KSDusktideSimBox::fromHandle(handle));
    return call.kernel().triggerInteract();
}

int32_t ks_dusktide_sim_fire(void* handle, int32_t isShotgun) {
    if (!handle) return 0;
    CallReference call(KSDusktideSimBox::fromHandle(handle));
    // Any non-zero value selects the shotgun.
    return call.kernel().triggerFire(isShotgun != 0);
}

// Returns the number of floats written, or 0 with nothing written when either pointer is null. The
// caller's buffer must hold KS_DUSKTIDE_SNAPSHOT_FLOATS floats.
int32_t ks_dusktide_sim_snapshot(void* handle, float* out) {
    if (!handle || !out) return 0;
    CallReference call(KSDusktideSimBox::fromHandle(handle));
    const SimDusktideSnapshot s = call.kernel().snapshot();
    // The order is the contract with the host. Player and core take three slots each, substation
    // and lobby only x and z, and flags become 1 or 0.
    const float slots[KS_DUSKTIDE_SNAPSHOT_FLOATS] = {
        static_cast<float>(s.tick),
        s.playerPos.x,
        s.playerPos.y,
        s.playerPos.z,
        s.playerYaw,
        s.corePos.x,
        s.corePos.y,
        s.corePos.z,
        s.substationPos.x,
        s.substationPos.z,
        s.mercyLobbyPos.x,
        s.mercyLobbyPos.z,
        s.powerRestored01,
        s.squallIntensity01,
        static_cast<float>(s.scrap),
        asFloat(s.carryingConEdCore),
        asFloat(s.insideMercyLobby),
        static_cast<float>(s.mercyFloorIndex),
        asFloat(s.carAlarmActive),
        static_cast<float>(s.aliveZombies),
    };
    for (int i = 0; i < KS_DUSKTIDE_SNAPSHOT_FLOATS; ++i) out[i] = slots[i];
    return KS_DUSKTIDE_SNAPSHOT_FLOATS;
}

}  // extern "C"
