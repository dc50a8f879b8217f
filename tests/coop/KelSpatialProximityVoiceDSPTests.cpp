/*
 * Renders a mono voice for a listener at the origin and checks loudness, panning, wall filter,
 * pitch ratio and echo against worked numbers. render() supplies the test wave and the usual
 * surroundings, so a test passes just what it varies; tests that bring their own samples call
 * spatializeMonoVoice directly. The result is interleaved stereo: frame i has its left sample at 2
 * * i and its right one at 2 * i + 1.
 */
#include "KestruneCreatorStudio/coop/KelSpatialProximityVoiceDSPV1020.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace DSP = KelSpatialProximityVoiceDSPV1020;

namespace {

const KelCoopVec3 kOrigin{0, 0, 0};
const KelCoopVec3 kRight{1, 0, 0};

// 0.06 s at 16000 Hz is 960 samples, which is where the 2 * 960 output values expected below come
// from.
std::vector<float> voice() { return DSP::generateTestVoiceWave(420, 0.06f, 16000); }

KelSpatialVoiceMixResultV1020 render(KelCoopVec3 speaker, KelCoopVec3 velocity = {}, int64_t walls = 0,
                                     float echo = 0.24f, float radius = 32, KelCoopVec3 right = kRight,
                                     float rate = 16000) {
    return DSP::spatializeMonoVoice(voice(), rate, kOrigin, right, speaker, velocity, walls, echo, radius);
}

}  // namespace

TEST(KelSpatialProximityVoiceDSP, WorkedExampleSpeakerToTheRight) {
    // The squared distance is 5.2 * 5.2 + 1 = 28.04, and 1 / (1 + 0.14 * 28.04) = 0.20302.
    const auto r = render({5.2f, 0, -1});
    EXPECT_NEAR(r.distanceAttenuation, 0.20302f, 1e-5f);
    EXPECT_EQ(r.wallCutoffHz, 11000.0f);
    EXPECT_EQ(r.dopplerPitchRatio, 1.0f);
    EXPECT_EQ(r.stereoInterleavedPCM.size(), 2 * 960u);
    EXPECT_GT(r.rightRMS, 2 * r.leftRMS);
    // Left and right gains are 0.00287 and 0.20300: the channels keep that ratio sample by sample.
    const auto& pcm = r.stereoInterleavedPCM;
    // Samples near zero are skipped, because dividing by them would magnify rounding errors past
    // the tolerance.
    for (size_t i = 100; i < 960; i += 97) {
        if (std::fabs(pcm[2 * i + 1]) > 1e-3f) {
            EXPECT_NEAR(pcm[2 * i] / pcm[2 * i + 1], 0.00287f / 0.20300f, 2e-4f);
        }
    }
    EXPECT_GT(r.echoEnergy, 0.0f);
}

TEST(KelSpatialProximityVoiceDSP, DopplerPitchRatios) {
    struct Case { float radialMPS; float ratio; };
    const Case cases[] = {{0, 1.0f}, {10, 0.8909f}, {-10, 1.1395f}, {-60, 1.38f}, {100, 0.65f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.radialMPS);
        // radialMPS is positive for a speaker moving away, so it is negated onto z: 10 becomes a
        // velocity of -10 from a place at z = -10. Moving away lowers the ratio and approaching
        // raises it, while the output keeps its 960 frames.
        const auto r = render({0, 0, -10}, {0, 0, -c.radialMPS});  // speaker straight ahead, -z is away
        EXPECT_NEAR(r.dopplerPitchRatio, c.ratio, 1e-4f);
        EXPECT_EQ(r.stereoInterleavedPCM.size(), 2 * 960u);
    }
}

TEST(KelSpatialProximityVoiceDSP, WallCutoffs) {
    struct Case { int64_t walls; float cutoffHz; };
    // Each wall multiplies the cutoff by 0.32: 11000, 3520, 1126.4. A third would give 360.4, but
    // the cutoff stops at 480. Negative counts act like no wall, and the largest count must end at
    // the same floor.
    const Case cases[] = {{-2, 11000}, {0, 11000}, {1, 3520}, {2, 1126.4f}, {3, 480}, {5, 480},
                          {std::numeric_limits<int64_t>::max(), 480}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.walls);
        EXPECT_NEAR(render({3, 0, 0}, {}, c.walls).wallCutoffHz, c.cutoffHz, 0.01f);
    }
    // More walls darken the voice: less energy gets through the low-pass.
    EXPECT_LT(render({3, 0, 0}, {}, 3, 0).rightRMS, render({3, 0, 0}, {}, 0, 0).rightRMS);
}

TEST(KelSpatialProximityVoiceDSP, PanningCases) {
    // The speaker stands exactly on the listener, so there is no direction to normalise; the voice
    // must come out centred and audible.
    const auto same = render(kOrigin);
    EXPECT_NEAR(same.leftRMS, same.rightRMS, 1e-6f);
    EXPECT_GT(same.leftRMS, 0.0f);

    // The right vector has no length here. The speaker is on the left, yet the voice lands in the
    // right channel, unlike the same place with a usable vector further down.
    const auto noRight = render({-4, 0, 0}, {}, 0, 0.24f, 32, {0, 0, 0});
    // All right: the left gain is only cos(pi/2) in single precision.
    EXPECT_GT(noRight.rightRMS, 0.0f);
    EXPECT_LT(noRight.leftRMS, 1e-6f * noRight.rightRMS);

    const auto left = render({-4, 0, 0});
    EXPECT_GT(left.leftRMS, 100 * left.rightRMS);
}

TEST(KelSpatialProximityVoiceDSP, HearingRadiusSilencesButEchoIsStillMeasured) {
    // The radius itself already counts as out of hearing, so 32 is tested beside 40.
    for (float x : {32.0f, 40.0f}) {
        SCOPED_TRACE(x);
        const auto r = render({x, 0, 0});
        EXPECT_EQ(r.distanceAttenuation, 0.0f);
        EXPECT_EQ(r.leftRMS, 0.0f);
        EXPECT_EQ(r.rightRMS, 0.0f);
        for (float s : r.stereoInterleavedPCM) ASSERT_EQ(s, 0.0f);
        // Echo energy stays positive although each output sample is zero, so it cannot be taken as
        // a measure of what is heard.
        EXPECT_GT(r.echoEnergy, 0.0f);
    }
    // Full loudness up to 4.5 m inside the radius.
    EXPECT_NEAR(render({27.5f, 0, 0}).distanceAttenuation, 1.0f / (1.0f + 0.14f * 27.5f * 27.5f), 1e-7f);
}

TEST(KelSpatialProximityVoiceDSP, EmptyLoudAndUnusableRates) {
    // With no samples the levels are zero, but attenuation and cutoff still follow from the
    // positions and the wall count.
    const auto empty = DSP::spatializeMonoVoice({}, 16000, kOrigin, kRight, {5.2f, 0, -1}, {}, 1, 0.3f, 32);
    EXPECT_TRUE(empty.stereoInterleavedPCM.empty());
    EXPECT_EQ(empty.leftRMS, 0.0f);
    EXPECT_EQ(empty.rightRMS, 0.0f);
    EXPECT_EQ(empty.echoEnergy, 0.0f);
    EXPECT_NEAR(empty.distanceAttenuation, 0.20302f, 1e-5f);
    EXPECT_NEAR(empty.wallCutoffHz, 3520.0f, 0.01f);

    // At 0.1 m the attenuation is about 0.999, so an input of 3.0 goes far past full scale. A peak
    // of exactly 1 shows that the limit was reached and held.
    const std::vector<float> loud(400, 3.0f);
    const auto clipped = DSP::spatializeMonoVoice(loud, 48000, kOrigin, kRight, {0.1f, 0, 0}, {}, 0, 0.5f, 32);
    float peak = 0;
    for (float s : clipped.stereoInterleavedPCM) {
        ASSERT_LE(std::fabs(s), 1.0f);
        peak = std::fmax(peak, std::fabs(s));
    }
    EXPECT_EQ(peak, 1.0f);

    // A rate that is zero, negative, infinite or not a number gives silence of the usual length,
    // not an empty result.
    for (float rate : {0.0f, -16000.0f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
        SCOPED_TRACE(rate);
        const auto r = render({1, 0, 0}, {}, 0, 0.24f, 32, kRight, rate);
        ASSERT_EQ(r.stereoInterleavedPCM.size(), 2 * 960u);
        for (float s : r.stereoInterleavedPCM) ASSERT_EQ(s, 0.0f);
        EXPECT_EQ(r.leftRMS + r.rightRMS + r.echoEnergy, 0.0f);
    }
}

TEST(KelSpatialProximityVoiceDSP, EchoReturnsAfterTheDelayLine) {
    // An impulse comes back 928 samples later at 16000 Hz, scaled by the wetness.
    std::vector<float> impulse(2000, 0.0f);
    impulse[0] = 1.0f;
    // The two renders differ in wetness alone, so any difference between them is echo. The input
    // is 2000 samples long to leave room for the return at frame 928, which is 58 ms.
    const auto r = DSP::spatializeMonoVoice(impulse, 16000, kOrigin, kRight, {0, 0, -1}, {}, 0, 0.5f, 32);
    const auto dry = DSP::spatializeMonoVoice(impulse, 16000, kOrigin, kRight, {0, 0, -1}, {}, 0, 0.0f, 32);
    for (size_t i = 0; i < 928; ++i) ASSERT_EQ(r.stereoInterleavedPCM[2 * i], dry.stereoInterleavedPCM[2 * i]) << i;
    EXPECT_NE(r.stereoInterleavedPCM[2 * 928], dry.stereoInterleavedPCM[2 * 928]);
    EXPECT_EQ(dry.echoEnergy, 0.0f);
}

TEST(KelSpatialProximityVoiceDSP, TestVoiceWave) {
    const auto w = voice();
    ASSERT_EQ(w.size(), 960u);
    EXPECT_EQ(w[0], 0.0f);
    const float t = 1.0f / 16000.0f;
    EXPECT_FLOAT_EQ(w[1], 0.55f * std::sin(420 * 6.283185f * t) + 0.22f * std::sin(420 * 2.15f * 6.283185f * t));
    // A duration that is zero, negative, infinite or not a number has no usable sample count and
    // gives an empty wave.
    EXPECT_TRUE(DSP::generateTestVoiceWave(420, 0, 16000).empty());
    EXPECT_TRUE(DSP::generateTestVoiceWave(420, -1, 16000).empty());
    EXPECT_TRUE(DSP::generateTestVoiceWave(420, std::numeric_limits<float>::infinity(), 16000).empty());
    EXPECT_TRUE(DSP::generateTestVoiceWave(420, std::nanf(""), 16000).empty());
}
