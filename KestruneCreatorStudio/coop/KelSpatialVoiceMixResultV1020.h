#pragma once
// One voice block placed in the listener's stereo field, with the quantities used to render it.
#include <vector>

struct KelSpatialVoiceMixResultV1020 {
    std::vector<float> stereoInterleavedPCM;  // left, right, ...; two per input sample, within -1..1
    float leftRMS = 0.0f;
    float rightRMS = 0.0f;
    float distanceAttenuation = 0.0f;  // distance gain before panning
    float wallCutoffHz = 0.0f;         // low-pass cutoff
    float dopplerPitchRatio = 1.0f;    // playback-rate ratio
    float echoEnergy = 0.0f;           // RMS of the echo signal
};
