#pragma once
// Places one player's mono voice in the listener's stereo field: distance roll-off fading to silence
// at the hearing radius, equal-power pan, Doppler pitch, a low-pass per wall in between and a short
// feedback echo. All single precision; pure functions, callable from any thread.
#include <cstdint>
#include <span>
#include <vector>

#include "KestruneCreatorStudio/coop/KelCoopVec3.h"
#include "KestruneCreatorStudio/coop/KelSpatialVoiceMixResultV1020.h"

namespace KelSpatialProximityVoiceDSPV1020 {

// Renders exactly one stereo frame per input sample. Positions in metres and the velocity in m/s
// share one world frame. A sample rate that is zero, negative or not finite renders silence (the
// gain, cutoff and pitch are still reported).
KelSpatialVoiceMixResultV1020 spatializeMonoVoice(std::span<const float> monoSamples, float sampleRate,
                                                  KelCoopVec3 listenerPos, KelCoopVec3 listenerRight,
                                                  KelCoopVec3 speakerPos, KelCoopVec3 speakerVel,
                                                  int64_t occludingWalls, float echoWetness,
                                                  float maxHearingRadiusM);

// trunc(durationSec x sampleRate) samples of 0.55 sin(2 pi f t) + 0.22 sin(2 pi 2.15 f t); empty when
// that count is negative, not finite or beyond what a list can index.
std::vector<float> generateTestVoiceWave(float frequencyHz, float durationSec, float sampleRate);

}  // namespace KelSpatialProximityVoiceDSPV1020
