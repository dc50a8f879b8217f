/*
 * Renders scores to memory, never starting playback, and checks their length, reported gains and
 * tempo, bounds, stereo spread, loudness and beat. Two yardsticks independent of the engine live
 * in the anonymous namespace. ReferenceMix recomputes single frames from the stem formulas, while
 * powerEnvelope and spectrumAt turn a long render into a loudness curve and measure how strongly
 * one frequency shows in it. Each render comes from a fresh engine, so no state carries over from
 * one case to the next.
 */
#include "KestruneCreatorStudio/music/KelSoundKel4AdaptiveMusicEngineV950.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

namespace {

using State = KelMusicIntensityStateV950;
using Engine = KelSoundKel4AdaptiveMusicEngineV950;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::string nameOf(State s) { return std::string(rawValue(s)); }

// Reference mix written from the formulas in double precision; float rounding of the engine stays
// far below the tolerance for times under half a second.
struct ReferenceMix {
    // Four stem gains, three note frequencies in Hz and the tempo; the rows of kReference fill
    // them by position, so the order matters.
    double pad, bass, perc, lead, root, third, fifth, bpm;

    // Returns the left and right sample at t seconds. Only the pad differs between the channels,
    // through slight detuning such as 0.998 of the root on the right; bass, kick and lead are
    // shared.
    std::pair<double, double> at(double t) const {
        const double tau = 2.0 * M_PI;
        const double padL = 0.3 * std::sin(tau * third * t) + 0.45 * std::sin(tau * root * t) +
                            0.25 * std::sin(tau * fifth * t * 1.003);
        const double padR = 0.45 * std::sin(tau * root * t * 0.998) + 0.3 * std::sin(tau * third * t * 1.002) +
                            0.25 * std::sin(tau * fifth * t);
        const double beat = t * bpm / 60.0;
        // The envelope restarts every half beat. At 128 BPM and 0.25 s the beat is 0.533, the
        // fraction of twice that is 0.067, and the envelope is exp(-0.3), about 0.74.
        const double b = bass * std::exp(-4.5 * std::fmod(2.0 * beat, 1.0)) * std::sin(tau * 0.5 * root * t) * 0.55;
        const double ph = std::fmod(beat, 1.0);
        // The kick is computed from the beat phase, not from seconds, so its pitch and decay scale
        // with the tempo. The frequency factor falls from 150 at the start of a beat towards 55.
        const double k = perc * std::sin(ph * (95.0 * std::exp(-24.0 * ph) + 55.0) * tau) * std::exp(-9.0 * ph) * 0.5;
        const double l = lead * (std::sin(tau * 2.0 * fifth * t) + 0.42 * std::sin(tau * 4.0 * fifth * t)) *
                         (0.62 + 0.38 * std::sin(2.2 * t)) * 0.46;
        // The limit can matter in the loudest row: gains of 0.78, 1, 1 and 1 allow a sum of up to
        // 2.48, which the 0.55 scale only brings down to 1.37.
        auto clamp = [](double m) { return std::clamp(m, -0.95, 0.95); };
        return {clamp((pad * padL + b + k + l) * 0.55), clamp((pad * padR + b + k + l) * 0.55)};
    }
};

// Row order must follow tableIndex, by which the formula test picks the row for a state.
const ReferenceMix kReference[] = {
    {0.48, 0.24, 0.08, 0.14, 146.83, 174.61, 220, 88},   {0.42, 0.14, 0.0, 0.18, 174.61, 220, 261.63, 78},
    {0.52, 0.78, 0.48, 0.3, 146.83, 174.61, 220, 108},   {0.64, 0.92, 0.95, 0.78, 146.83, 174.61, 220, 128},
    {0.78, 1.0, 1.0, 1.0, 146.83, 174.61, 220, 138},     {0.68, 0.42, 0.35, 0.75, 174.61, 220, 261.63, 104},
};

// Mean power of x over blocks of `block` samples: the loudness envelope, sampled at rate / block.
std::vector<double> powerEnvelope(const std::vector<float>& x, size_t block) {
    // The integer division drops a partial last block, so every point averages the same number of
    // samples.
    std::vector<double> env(x.size() / block, 0.0);
    for (size_t b = 0; b < env.size(); ++b) {
        for (size_t i = 0; i < block; ++i) env[b] += double(x[b * block + i]) * x[b * block + i];
        env[b] /= double(block);
    }
    return env;
}

// Magnitude of the Hann-windowed envelope's spectrum at frequencyHz (its mean removed).
double spectrumAt(const std::vector<double>& env, double envRateHz, double frequencyHz) {
    // Left in, the constant part of the loudness would leak into the low frequencies near the
    // beat. The envelope needs at least two points, because the window divides by n - 1.
    double mean = 0.0;
    for (double v : env) mean += v;
    mean /= double(env.size());
    double re = 0.0, im = 0.0;
    const double n = double(env.size());
    for (size_t i = 0; i < env.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / (n - 1.0));
        const double phase = 2.0 * M_PI * frequencyHz * double(i) / envRateHz;
        re += w * (env[i] - mean) * std::cos(phase);
        im -= w * (env[i] - mean) * std::sin(phase);
    }
    // The result is not scaled for length or window, so it has meaning only beside another value
    // from the same envelope.
    return std::hypot(re, im);
}

}  // namespace

struct FrameCountCase {
    double durationSec;
    double sampleRate;
    size_t frames;
    bool silent;

    // GoogleTest prints parameters through this operator, so a failing case shows its duration and
    // rate.
    friend std::ostream& operator<<(std::ostream& os, const FrameCountCase& c) {
        return os << c.durationSec << " s at " << c.sampleRate << " Hz";
    }
};

class MusicFrameCount : public ::testing::TestWithParam<FrameCountCase> {};

// The product is cut down, not rounded, and then raised to the minimum: 1025.9 frames give 1025,
// and 441 give 1024. Unusable requests also yield 1024 frames, but all zero, and the engine still
// takes on the requested state.
TEST_P(MusicFrameCount, FollowsDurationTimesRateWithAMinimumOf1024) {
    const FrameCountCase c = GetParam();
    Engine engine;
    const Engine::StemBuffer out = engine.synthesizeStemBuffer(State::tensionPulse, c.durationSec, c.sampleRate);
    ASSERT_EQ(out.samplesL.size(), c.frames);
    ASSERT_EQ(out.samplesR.size(), c.frames);
    float peak = 0.0f;
    for (size_t i = 0; i < c.frames; ++i) peak = std::max({peak, std::fabs(out.samplesL[i]), std::fabs(out.samplesR[i])});
    if (c.silent) {
        EXPECT_EQ(peak, 0.0f);
        EXPECT_EQ(out.snapshot.synthesizedPeakRMS, 0.0f);
    } else {
        EXPECT_GT(peak, 0.1f);
    }
    EXPECT_EQ(engine.currentState(), State::tensionPulse);
}

// A finite negative length counts as merely too short and still sounds, while an infinite one is
// silent. In the last group 1e300 times 1e300 overflows to infinity, and 1e15 times 1e10 is a
// finite 1e25 that no 64-bit size_t can hold. Cases are named by index because test names cannot
// carry signs or decimal points.
INSTANTIATE_TEST_SUITE_P(
    Table, MusicFrameCount,
    ::testing::Values(FrameCountCase{3.0, 44100, 132300, false}, FrameCountCase{4.0, 44100, 176400, false},
                      FrameCountCase{0.5, 44100, 22050, false}, FrameCountCase{1025.9 / 44100.0, 44100, 1025, false},
                      FrameCountCase{0.0, 44100, 1024, false}, FrameCountCase{-2.0, 44100, 1024, false},
                      FrameCountCase{0.01, 44100, 1024, false}, FrameCountCase{-1e300, 44100, 1024, false},
                      // Requests that name no usable rate or length: silence, never full scale.
                      FrameCountCase{3.0, 0.0, 1024, true}, FrameCountCase{3.0, 1e-60, 1024, true},
                      FrameCountCase{3.0, kNaN, 1024, true}, FrameCountCase{3.0, kInf, 1024, true},
                      FrameCountCase{kNaN, 44100, 1024, true}, FrameCountCase{kInf, 44100, 1024, true},
                      FrameCountCase{-kInf, 44100, 1024, true}, FrameCountCase{1e300, 1e300, 1024, true},
                      FrameCountCase{1e15, 1e10, 1024, true}),
    [](const ::testing::TestParamInfo<FrameCountCase>& info) { return "case" + std::to_string(info.index); });

TEST(MusicSynthesis, CoastalSereneForTheVideoSoundtrack) {
    Engine engine;
    const Engine::StemBuffer out = engine.synthesizeStemBuffer(State::coastalSerene, 3.0, 44100.0);
    EXPECT_EQ(out.samplesL.size(), 132300u);
    EXPECT_EQ(out.snapshot.state, State::coastalSerene);
    EXPECT_EQ(out.snapshot.bpm, 78.0);
    EXPECT_EQ(out.snapshot.padGain, 0.42f);
    EXPECT_EQ(out.snapshot.pulseBassGain, 0.14f);
    EXPECT_EQ(out.snapshot.percussionGain, 0.0f);
    EXPECT_EQ(out.snapshot.leadBrassGain, 0.18f);
    EXPECT_EQ(out.snapshot.sampleRateHz, 44100.0);
    EXPECT_EQ(engine.currentState(), State::coastalSerene);
    EXPECT_EQ(engine.targetBPM(), 78.0);
}

TEST(MusicSynthesis, EveryStateStartsAtZeroStaysInBoundsAndIsStereo) {
    for (State s : allKelMusicIntensityStatesV950) {
        SCOPED_TRACE(nameOf(s));
        Engine engine;
        const Engine::StemBuffer out = engine.synthesizeStemBuffer(s, 2.0, 44100.0);
        EXPECT_EQ(out.samplesL[0], 0.0f);
        EXPECT_EQ(out.samplesR[0], 0.0f);
        size_t differing = 0;
        for (size_t i = 0; i < out.samplesL.size(); ++i) {
            ASSERT_LE(std::fabs(out.samplesL[i]), 0.95f) << i;
            ASSERT_LE(std::fabs(out.samplesR[i]), 0.95f) << i;
            differing += out.samplesL[i] != out.samplesR[i];
        }
        // The pad's detuning makes the channels drift apart, so a mono render copied to both sides
        // would fail here.
        EXPECT_GT(differing, out.samplesL.size() / 2);
    }
}

TEST(MusicSynthesis, MatchesTheStemFormulasForEveryState) {
    for (State s : allKelMusicIntensityStatesV950) {
        SCOPED_TRACE(nameOf(s));
        Engine engine;
        const Engine::StemBuffer out = engine.synthesizeStemBuffer(s, 0.5, 44100.0);
        const ReferenceMix& ref = kReference[tableIndex(s)];
        // Half a second is 22050 frames, so 22049 is the last. At 138 BPM it lies at beat 1.15,
        // which takes the check past the second kick.
        for (size_t i : {1u, 7u, 100u, 441u, 2000u, 4410u, 9000u, 12345u, 17000u, 22049u}) {
            const auto [l, r] = ref.at(double(i) / 44100.0);
            EXPECT_NEAR(out.samplesL[i], l, 2e-3) << "frame " << i;
            EXPECT_NEAR(out.samplesR[i], r, 2e-3) << "frame " << i;
        }
    }
}

TEST(MusicSynthesis, SnapshotRmsIsTheRmsOfBothChannels) {
    for (State s : allKelMusicIntensityStatesV950) {
        SCOPED_TRACE(nameOf(s));
        Engine engine;
        const Engine::StemBuffer out = engine.synthesizeStemBuffer(s, 1.5, 48000.0);
        double energy = 0.0;
        for (size_t i = 0; i < out.samplesL.size(); ++i) {
            energy += (double(out.samplesL[i]) * out.samplesL[i] + double(out.samplesR[i]) * out.samplesR[i]) / 2.0;
        }
        const double rms = std::sqrt(energy / double(out.samplesL.size()));
        // Despite the field's name this is the RMS of the whole render, not a peak. The tolerance
        // is relative, so quiet states are held as tightly as loud ones.
        EXPECT_NEAR(out.snapshot.synthesizedPeakRMS, rms, rms * 1e-5);
        EXPECT_GT(rms, 0.01);
        EXPECT_EQ(out.snapshot.bpm, tempoBPM(s));
        EXPECT_EQ(out.snapshot.sampleRateHz, 48000.0);
        const Engine::StemGains g = Engine::stemGains(s);
        EXPECT_EQ(out.snapshot.padGain, g.pad);
        EXPECT_EQ(out.snapshot.pulseBassGain, g.bass);
        EXPECT_EQ(out.snapshot.percussionGain, g.perc);
        EXPECT_EQ(out.snapshot.leadBrassGain, g.lead);
    }
}

// The bass envelope restarts twice per beat and the kick once, so the loudness envelope of each
// state peaks at twice its beat rate, and only states with percussion show the beat rate itself.
TEST(MusicSynthesis, EachStateTempoShowsInItsBeatPeriod) {
    constexpr double rate = 44100.0;
    constexpr size_t block = 441;  // 10 ms
    for (State s : allKelMusicIntensityStatesV950) {
        SCOPED_TRACE(nameOf(s));
        Engine engine;
        const Engine::StemBuffer out = engine.synthesizeStemBuffer(s, 12.0, rate);
        const std::vector<double> env = powerEnvelope(out.samplesL, block);
        // Twelve seconds become 1200 points at 100 per second, far above the 5.7 Hz that the scan
        // below reaches.
        const double envRate = rate / double(block);
        double bestBpm = 0.0, best = -1.0;
        // The range also takes in some half tempos: at 128 BPM the once-per-beat line of 2.13 Hz
        // is candidate 64. The twice-per-beat line must therefore be the stronger one for the
        // right tempo to win.
        for (double bpm = 60.0; bpm <= 170.0; bpm += 0.25) {
            const double m = spectrumAt(env, envRate, 2.0 * bpm / 60.0);
            if (m > best) best = m, bestBpm = bpm;
        }
        EXPECT_NEAR(bestBpm, tempoBPM(s), 1.0);
        const double beatLine = spectrumAt(env, envRate, tempoBPM(s) / 60.0) / best;
        // A gain above 0 but not above 0.3, such as 0.08, is held to neither bound.
        if (Engine::stemGains(s).perc == 0.0f) {
            EXPECT_LT(beatLine, 0.06);  // no kick at all
        } else if (Engine::stemGains(s).perc > 0.3f) {
            EXPECT_GT(beatLine, 0.15);
        }
    }
}
