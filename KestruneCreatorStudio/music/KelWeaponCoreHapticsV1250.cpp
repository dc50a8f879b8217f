/*
 * Wraps a signature's event in a one-element pattern and passes it to the output, if the player
 * holds one.
 */
#include "KestruneCreatorStudio/music/KelWeaponCoreHapticsV1250.h"

#include <vector>

#include "platform/haptics/SdlRumbleHapticBackend.h"

KelWeaponCoreHapticsV1250& KelWeaponCoreHapticsV1250::shared() {
    static KelWeaponCoreHapticsV1250 player(SdlRumbleHapticBackend::create());
    return player;
}

KelWeaponCoreHapticsV1250::KelWeaponCoreHapticsV1250(std::unique_ptr<HapticBackend> engine)
    : engine_(std::move(engine)) {}

void KelWeaponCoreHapticsV1250::play(KelWeaponHapticSignatureV1250 signature) {
    // Counted before the output check, so a player without an output still reports its triggers.
    triggeredCount_ += 1;
    if (!engine_) return;
    const std::vector<HapticEvent> pattern = {KelWeaponHapticSignature::event(signature)};
    engine_->playPattern(pattern);  // a refused pattern is not felt, but still counted
}
