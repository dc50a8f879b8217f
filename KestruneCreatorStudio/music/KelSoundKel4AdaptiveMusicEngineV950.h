#pragma once
// Adaptive music without audio files: each intensity state has a fixed tempo and a fixed mix of four
// procedural stems (stereo pad, pulsing bass, pitch-swept kick, two-partial lead), synthesized in
// single precision into two float arrays, and a four-second render of a state can loop on the
// default audio output.
//
// Threads: the lock guards only the current state and tempo; synthesis runs on the caller's thread
// and touches nothing else that is shared. Playback (startAdaptiveScore) is meant for one thread at
// a time; isPlaying and statusText may be read from any thread.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KestruneCreatorStudio/music/KelAdaptiveMusicMixSnapshotV950.h"
#include "KestruneCreatorStudio/music/KelMusicIntensityStateV950.h"

class AudioOutput;

class KelSoundKel4AdaptiveMusicEngineV950 {
public:
    struct StemGains {
        float pad;
        float bass;
        float perc;
        float lead;
    };

    struct StemBuffer {
        std::vector<float> samplesL;
        std::vector<float> samplesR;
        KelAdaptiveMusicMixSnapshotV950 snapshot;
    };

    // Loops play at this volume.
    static constexpr float playbackVolume = 0.24f;
    // A looping score is this long, at 44,100 Hz.
    static constexpr double scoreDurationSec = 4.0;
    static constexpr double scoreSampleRateHz = 44100.0;
    // No synthesis is shorter than this many frames.
    static constexpr int64_t minimumFrames = 1024;

    // The process-wide engine, created on first use.
    static std::shared_ptr<KelSoundKel4AdaptiveMusicEngineV950> shared();

    // An independent engine: ambientExploration at 92 BPM, not playing.
    KelSoundKel4AdaptiveMusicEngineV950();
    ~KelSoundKel4AdaptiveMusicEngineV950();
    KelSoundKel4AdaptiveMusicEngineV950(const KelSoundKel4AdaptiveMusicEngineV950&) = delete;
    KelSoundKel4AdaptiveMusicEngineV950& operator=(const KelSoundKel4AdaptiveMusicEngineV950&) = delete;

    // Sets the current state and its table tempo.
    void setIntensity(KelMusicIntensityStateV950 state);

    // The state's four stem gains.
    static StemGains stemGains(KelMusicIntensityStateV950 state);

    // Sets the state (as setIntensity) and renders max(1024, trunc(durationSec * sampleRate)) frames of
    // its stereo mix, every sample within -0.95 .. 0.95. A zero or non-finite rate, a non-finite
    // duration, or a frame count beyond 64-bit range renders 1,024 frames of silence.
    StemBuffer synthesizeStemBuffer(KelMusicIntensityStateV950 state, double durationSec, double sampleRate);

    // Sets the state; unless dryRun, renders four seconds of it and loops them on the default audio
    // output, replacing any loop already playing. Without an audio output nothing plays, isPlaying
    // keeps its value and statusText says why. Never throws.
    void startAdaptiveScore(KelMusicIntensityStateV950 state, bool dryRun);

    KelMusicIntensityStateV950 currentState() const;
    double targetBPM() const;
    // True from the first loop that started playing on.
    bool isPlaying() const { return isPlaying_.load(); }
    // Outcome of the last playing startAdaptiveScore; empty before the first.
    std::string statusText() const;

private:
    mutable std::mutex lock_;
    KelMusicIntensityStateV950 currentState_ = KelMusicIntensityStateV950::ambientExploration;
    double targetBPM_ = 92.0;
    std::string statusText_;
    std::atomic<bool> isPlaying_{false};
    std::unique_ptr<AudioOutput> audioOutput_;
};
