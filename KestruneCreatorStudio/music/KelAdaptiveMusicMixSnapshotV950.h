#pragma once
// What one synthesis rendered: the state, its tempo and stem gains, the sample rate and the
// root mean square of the whole clamped stereo mix (named "peak" but an RMS over both channels).
#include "KestruneCreatorStudio/music/KelMusicIntensityStateV950.h"

struct KelAdaptiveMusicMixSnapshotV950 {
    KelMusicIntensityStateV950 state = KelMusicIntensityStateV950::ambientExploration;
    double bpm = 0.0;
    float padGain = 0.0f;
    float pulseBassGain = 0.0f;
    float percussionGain = 0.0f;
    float leadBrassGain = 0.0f;
    double sampleRateHz = 0.0;
    float synthesizedPeakRMS = 0.0f;
};
