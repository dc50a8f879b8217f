#pragma once
// Plays weapon haptic signatures and counts every request, felt or not, so a host can verify its
// triggers on machines without haptic hardware. Used from one thread (the host's game thread).
#include <cstdint>
#include <memory>

#include "KestruneCreatorStudio/music/KelWeaponHapticSignatureV1250.h"
#include "platform/haptics/HapticBackend.h"

class KelWeaponCoreHapticsV1250 {
public:
    // The process-wide player over the first game controller with rumble, created on first use;
    // without one it only counts.
    static KelWeaponCoreHapticsV1250& shared();

    // A player over the given output (none: count only). The shared one is what hosts use; this
    // serves tests and hosts with an output of their own.
    explicit KelWeaponCoreHapticsV1250(std::unique_ptr<HapticBackend> engine);

    KelWeaponCoreHapticsV1250(const KelWeaponCoreHapticsV1250&) = delete;
    KelWeaponCoreHapticsV1250& operator=(const KelWeaponCoreHapticsV1250&) = delete;

    // Counts the request, then plays the signature's one event if there is an output; output
    // failures are ignored.
    void play(KelWeaponHapticSignatureV1250 signature);

    int64_t triggeredCount() const { return triggeredCount_; }
    bool hasEngine() const { return engine_ != nullptr; }

private:
    std::unique_ptr<HapticBackend> engine_;
    int64_t triggeredCount_ = 0;
};
