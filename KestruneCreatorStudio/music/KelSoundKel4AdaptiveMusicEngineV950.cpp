/*
 * Renders a music state as stereo samples from sine waves and decaying envelopes, and can loop the
 * result on an audio output. Playback first records the state, then synthesizes a fixed-length
 * buffer and hands it to an output created on first need. Synthesis takes its gains and pitches
 * from a constant table and works in local buffers, so the lock is held just for short reads and
 * writes of state, tempo and status.
 */
#include "KestruneCreatorStudio/music/KelSoundKel4AdaptiveMusicEngineV950.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <exception>

#include "KestruneCreatorStudio/music/KelNaNIgnoringMath.h"
#include "platform/audio/AudioOutput.h"

namespace {

// 2π as 6.283185f, one unit in the last place below the float nearest 2π; the mix is defined with it.
constexpr float kTwoPi = 6.283185f;

// The first four values are stem gains; the last three are pitches in hertz, as the synthesis
// multiplies them by 2π and a time in seconds.
struct StateMix {
    float pad, bass, perc, lead;
    float root, third, fifth;
};

// Indexed by tableIndex, so the rows must keep the enum's order. A zero gain mutes a stem:
// coastalSerene has no kick.
constexpr std::array<StateMix, 6> kMix = {{
    {0.48f, 0.24f, 0.08f, 0.14f, 146.83f, 174.61f, 220.0f},
    {0.42f, 0.14f, 0.0f, 0.18f, 174.61f, 220.0f, 261.63f},
    {0.52f, 0.78f, 0.48f, 0.3f, 146.83f, 174.61f, 220.0f},
    {0.64f, 0.92f, 0.95f, 0.78f, 146.83f, 174.61f, 220.0f},
    {0.78f, 1.0f, 1.0f, 1.0f, 146.83f, 174.61f, 220.0f},
    {0.68f, 0.42f, 0.35f, 0.75f, 174.61f, 220.0f, 261.63f},
}};

// Frames to render, or -1 when the request cannot be rendered as sound (no usable rate or length).
// A rate that is zero as a float would make every t infinite or NaN.
int64_t frameCount(double durationSec, double sampleRate) {
    if (!std::isfinite(durationSec) || !std::isfinite(sampleRate)) return -1;
    // A rate beyond the float range could not be converted, and a tiny one such as 1e-50 becomes 0
    // as a float, so both are rejected before the render loop divides by the rate.
    if (std::fabs(sampleRate) > static_cast<double>(FLT_MAX) || static_cast<float>(sampleRate) == 0.0f) return -1;
    const double p = durationSec * sampleRate;
    // 2^63 is the first double beyond int64; the product of two finite values can still overflow.
    if (!std::isfinite(p) || p >= 9223372036854775808.0) return -1;
    // The lower bound is tested before the cast because converting an out-of-range double is
    // undefined. Afterwards 4 s at 44,100 Hz gives 176,400 frames, while 0.01 s gives 441 and is
    // raised to 1,024.
    const int64_t truncated = p <= -9223372036854775808.0 ? INT64_MIN : static_cast<int64_t>(p);
    return truncated > KelSoundKel4AdaptiveMusicEngineV950::minimumFrames
               ? truncated
               : KelSoundKel4AdaptiveMusicEngineV950::minimumFrames;
}

}  // namespace

std::shared_ptr<KelSoundKel4AdaptiveMusicEngineV950> KelSoundKel4AdaptiveMusicEngineV950::shared() {
    // Initialization of a local static is thread-safe, so simultaneous first calls get the same
    // engine.
    static const std::shared_ptr<KelSoundKel4AdaptiveMusicEngineV950> engine =
        std::make_shared<KelSoundKel4AdaptiveMusicEngineV950>();
    return engine;
}

// The constructor and destructor are defined here because the unique_ptr member needs the complete
// AudioOutput type, which the header only forward-declares.
KelSoundKel4AdaptiveMusicEngineV950::KelSoundKel4AdaptiveMusicEngineV950() = default;
KelSoundKel4AdaptiveMusicEngineV950::~KelSoundKel4AdaptiveMusicEngineV950() = default;

void KelSoundKel4AdaptiveMusicEngineV950::setIntensity(KelMusicIntensityStateV950 state) {
    // One lock covers both writes, so state and tempo change together.
    std::lock_guard<std::mutex> guard(lock_);
    currentState_ = state;
    targetBPM_ = tempoBPM(state);
}

KelSoundKel4AdaptiveMusicEngineV950::StemGains KelSoundKel4AdaptiveMusicEngineV950::stemGains(
    KelMusicIntensityStateV950 state) {
    const StateMix& mix = kMix[tableIndex(state)];
    return {mix.pad, mix.bass, mix.perc, mix.lead};
}

KelSoundKel4AdaptiveMusicEngineV950::StemBuffer KelSoundKel4AdaptiveMusicEngineV950::synthesizeStemBuffer(
    KelMusicIntensityStateV950 state, double durationSec, double sampleRate) {
    // Runs before the request is checked, so the engine's state changes even when the result is
    // silence.
    setIntensity(state);
    // The tempo this call stored; re-reading the field could pick up another thread's state.
    const double bpm = tempoBPM(state);
    const StateMix& mix = kMix[tableIndex(state)];

    StemBuffer out;
    out.snapshot.state = state;
    out.snapshot.bpm = bpm;
    out.snapshot.padGain = mix.pad;
    out.snapshot.pulseBassGain = mix.bass;
    out.snapshot.percussionGain = mix.perc;
    out.snapshot.leadBrassGain = mix.lead;
    out.snapshot.sampleRateHz = sampleRate;

    const int64_t frames = frameCount(durationSec, sampleRate);
    if (frames < 0) {
        // Silence rather than a signal of infinite or NaN times clamped to full scale.
        out.samplesL.assign(minimumFrames, 0.0f);
        out.samplesR.assign(minimumFrames, 0.0f);
        out.snapshot.synthesizedPeakRMS = 0.0f;
        return out;
    }
    const size_t n = static_cast<size_t>(frames);
    out.samplesL.assign(n, 0.0f);
    out.samplesR.assign(n, 0.0f);

    const float gPad = mix.pad, gBass = mix.bass, gPerc = mix.perc, gLead = mix.lead;
    const float R = mix.root, T = mix.third, F = mix.fifth;
    // Beats per second: 128 BPM gives 2.133, so a beat lasts about 0.469 s.
    const float bps = static_cast<float>(bpm / 60.0);
    const float rate = static_cast<float>(sampleRate);
    const float wR = kTwoPi * R;
    const float wT = kTwoPi * T;
    const float wF = kTwoPi * F;
    // The bass sounds an octave below the root, 73.4 Hz for a root of 146.83; the lead below uses
    // two and four times the fifth.
    const float wBass = kTwoPi * (0.5f * R);
    const float w2F = kTwoPi * (F + F);
    const float w4F = kTwoPi * (4.0f * F);

    float* left = out.samplesL.data();
    float* right = out.samplesR.data();
    double energy = 0.0;
    for (size_t i = 0; i < n; ++i) {
        // Time is computed from the frame index rather than summed, so rounding errors do not
        // build up over the buffer.
        const float t = static_cast<float>(i) / rate;
        // The weights add up to 1, which keeps the pad within -1 .. 1. Slightly different detuning
        // in the two channels (0.998, 1.002, 1.003) makes them drift apart and gives the pad its
        // stereo width; the other stems are identical on both sides.
        const float padL = (0.3f * std::sin(wT * t) + 0.45f * std::sin(wR * t)) + 0.25f * std::sin((wF * t) * 1.003f);
        const float padR =
            (0.45f * std::sin((wR * t) * 0.998f) + 0.3f * std::sin((wT * t) * 1.002f)) + 0.25f * std::sin(wF * t);
        const float beat = t * bps;
        // The bass envelope restarts twice per beat.
        const float bass = gBass * (std::exp(-4.5f * std::fmod(2.0f * beat, 1.0f)) * std::sin(wBass * t)) * 0.55f;
        // The kick's pitch factor falls from 150 toward 55 within each beat.
        const float ph = std::fmod(beat, 1.0f);
        // The sine starts at phase 0, so the hit begins without a jump, and the envelope is down
        // to about 0.0001 when the beat ends. ph is a fraction of a beat, not seconds, so a faster
        // tempo also shortens the kick.
        const float kick =
            gPerc * (std::sin(ph * ((95.0f * std::exp(-24.0f * ph) + 55.0f) * kTwoPi)) * std::exp(-9.0f * ph)) * 0.5f;
        // The slow factor swings between 0.24 and 1, once in about 2.9 s, so the lead swells
        // without ever falling silent.
        const float lead =
            gLead * ((std::sin(w2F * t) + 0.42f * std::sin(w4F * t)) * (0.62f + 0.38f * std::sin(2.2f * t))) * 0.46f;
        // Even after scaling by 0.55, the stems' upper bounds in heroicBossBrass add up to about
        // 1.37, so the clamp below is still needed.
        const float mL = ((gPad * padL + bass) + kick + lead) * 0.55f;
        const float mR = ((gPad * padR + bass) + kick + lead) * 0.55f;
        // Minimum with 0.95 first, then maximum with -0.95; a NaN mix gives 0.95.
        const float L = KelNaNIgnoring::max(KelNaNIgnoring::min(mL, 0.95f), -0.95f);
        const float Rs = KelNaNIgnoring::max(KelNaNIgnoring::min(mR, 0.95f), -0.95f);
        left[i] = L;
        right[i] = Rs;
        // Adds the mean power of the two channels; the sum is a double so that small terms are not
        // lost in a long render.
        energy += static_cast<double>(L * L + Rs * Rs) * 0.5;
    }
    // n is at least 1,024 here, so the division is always defined.
    out.snapshot.synthesizedPeakRMS = static_cast<float>(std::sqrt(energy / static_cast<double>(n)));
    return out;
}

void KelSoundKel4AdaptiveMusicEngineV950::startAdaptiveScore(KelMusicIntensityStateV950 state, bool dryRun) {
    setIntensity(state);
    // A dry run ends with state and tempo set; the status text and playback stay as they were.
    if (dryRun) return;

    StemBuffer score = synthesizeStemBuffer(state, scoreDurationSec, scoreSampleRateHz);
    std::string status;
    try {
        // The output is kept for later calls. If its construction throws, the pointer stays empty
        // and the next call tries again.
        if (!audioOutput_) {
            audioOutput_ = std::make_unique<AudioOutput>(static_cast<int>(scoreSampleRateHz));
        }
        audioOutput_->playLoop(score.samplesL, score.samplesR, playbackVolume);
        // Reached only when playLoop returns normally, so a failed start leaves the flag as it
        // was.
        isPlaying_ = true;
        status = "Adaptive score playing: " + std::string(rawValue(state));
    } catch (const std::exception& e) {
        status = e.what();
    }
    // The lock is taken only now, so readers do not wait for rendering or the audio device.
    std::lock_guard<std::mutex> guard(lock_);
    statusText_ = std::move(status);
}

KelMusicIntensityStateV950 KelSoundKel4AdaptiveMusicEngineV950::currentState() const {
    std::lock_guard<std::mutex> guard(lock_);
    return currentState_;
}

double KelSoundKel4AdaptiveMusicEngineV950::targetBPM() const {
    // Each getter locks on its own, so reading the state and then the tempo can straddle another
    // thread's change.
    std::lock_guard<std::mutex> guard(lock_);
    return targetBPM_;
}

std::string KelSoundKel4AdaptiveMusicEngineV950::statusText() const {
    std::lock_guard<std::mutex> guard(lock_);
    return statusText_;
}
