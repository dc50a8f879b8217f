/*
 * Renders a mono voice block as the listener hears it, and makes a two-tone test wave. The
 * geometry comes first and yields three numbers, gain, pitch ratio and cutoff, which are reported
 * even when the block is silent. The sample loop then resamples, filters, adds the echo and pans,
 * in that order. Filter and echo start from zero on every call, so nothing carries over from one
 * block to the next.
 */
#include "KestruneCreatorStudio/coop/KelSpatialProximityVoiceDSPV1020.h"

#include <cmath>

namespace {

// Both kPi and kHalfPi lie a hair below the true values, so the cosine at full right is a tiny
// positive number, not a negative one.
constexpr float kPi = 3.1415925f;
constexpr float kHalfPi = 1.5707963f;
constexpr float kTwoPi = 6.283185f;

constexpr float kMinDistanceM = 0.35f;
constexpr float kEdgeFadeM = 4.5f;
constexpr float kRollOffPerM2 = 0.14f;
constexpr float kSpeedOfSoundMPS = 343.0f;
constexpr float kDopplerExaggeration = 4.2f;
constexpr float kSoundSpeedFloorMPS = 120.0f;
constexpr float kMinPitch = 0.65f;
constexpr float kMaxPitch = 1.38f;
constexpr float kOpenAirCutoffHz = 11000.0f;
constexpr float kPerWallCutoff = 0.32f;
constexpr float kLowestCutoffHz = 480.0f;
constexpr float kEchoDelaySec = 0.058f;
constexpr float kEchoFeedback = 0.35f;

float dot(KelCoopVec3 a, KelCoopVec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length(KelCoopVec3 a) { return std::sqrt(dot(a, a)); }
KelCoopVec3 scaled(KelCoopVec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float clampUnit(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace

namespace KelSpatialProximityVoiceDSPV1020 {

KelSpatialVoiceMixResultV1020 spatializeMonoVoice(std::span<const float> monoSamples, float sampleRate,
                                                  KelCoopVec3 listenerPos, KelCoopVec3 listenerRight,
                                                  KelCoopVec3 speakerPos, KelCoopVec3 speakerVel,
                                                  int64_t occludingWalls, float echoWetness,
                                                  float maxHearingRadiusM) {
    KelSpatialVoiceMixResultV1020 result;
    const size_t n = monoSamples.size();

    const KelCoopVec3 rel{speakerPos.x - listenerPos.x, speakerPos.y - listenerPos.y, speakerPos.z - listenerPos.z};
    // The floor avoids dividing by zero when both stand on one spot. Closer than 0.35 m, dir is
    // shorter than a unit vector, so the pan drifts to the centre.
    const float d = std::fmax(length(rel), kMinDistanceM);
    const KelCoopVec3 dir = scaled(rel, 1.0f / d);

    // Full level until 4.5 m before the radius, then a straight fade to zero. With a radius of 20
    // m, a speaker at 5 m has edge 1 and gain 1 / (1 + 0.14 x 25) = 0.22.
    float edge = (maxHearingRadiusM - d) / kEdgeFadeM;
    edge = edge < 0.0f ? 0.0f : (edge > 1.0f ? 1.0f : edge);
    const float gain = edge / (1.0f + kRollOffPerM2 * (d * d));
    result.distanceAttenuation = gain;

    const KelCoopVec3 right = scaled(listenerRight, 1.0f / length(listenerRight));
    const float pan = dot(dir, right);
    // A NaN pan (zero-length right vector) fails `pan < 1` and lands fully right.
    const float angle = pan < 1.0f ? (std::fmax(pan, -1.0f) + 1.0f) * 0.25f * kPi : kHalfPi;
    // Cosine and sine keep the summed power constant: pan 0 gives pi/4 and about 0.707 of the gain
    // on each side, pan -1 gives angle 0 and only the left.
    const float leftGain = gain * std::cos(angle);
    const float rightGain = gain * std::sin(angle);

    // The dot product is positive for a speaker moving away. At 10 m/s, c is 343 + 42 = 385 and
    // the ratio 0.89; approaching at 10 m/s gives 301 and 1.14.
    const float c = kSpeedOfSoundMPS + kDopplerExaggeration * dot(dir, speakerVel);
    // A fast approach can bring c to zero or below, where the division would blow up or change
    // sign, so anything under the floor takes the highest pitch.
    float ratio = c >= kSoundSpeedFloorMPS ? std::fmin(kSpeedOfSoundMPS / c, kMaxPitch) : kMaxPitch;
    ratio = std::fmax(ratio, kMinPitch);
    result.dopplerPitchRatio = ratio;

    const float walls = occludingWalls > 0 ? static_cast<float>(occludingWalls) : 0.0f;
    // No wall gives 11000 Hz, one 3520, two about 1126; three would give 360 and are held at 480.
    const float cutoff = std::fmax(kOpenAirCutoffHz * std::pow(kPerWallCutoff, walls), kLowestCutoffHz);
    result.wallCutoffHz = cutoff;

    result.stereoInterleavedPCM.assign(2 * n, 0.0f);
    // Without a usable rate the filter and the echo line have no meaning: silence.
    if (!(sampleRate > 0.0f) || !std::isfinite(sampleRate) || n == 0) return result;

    const float dt = 1.0f / sampleRate;
    const float rc = 1.0f / (kTwoPi * cutoff);
    const float alpha = dt / (rc + dt);

    // The echo only returns after L samples; a line longer than the block is never read back, so
    // it is kept no longer than the block.
    const float lineLength = std::trunc(sampleRate * kEchoDelaySec);
    // At least one slot, because the loop reads line[k] even when the delay rounds down to
    // nothing.
    size_t L = lineLength < 1.0f ? 1 : (lineLength >= static_cast<float>(n) ? n : static_cast<size_t>(lineLength));
    std::vector<float> line(L, 0.0f);

    const float* input = monoSamples.data();
    float* out = result.stereoInterleavedPCM.data();
    const float last = static_cast<float>(n - 1);
    float y = 0.0f;
    float sumL = 0.0f, sumR = 0.0f, sumE = 0.0f;
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        const float p = ratio * static_cast<float>(i);
        float t = std::trunc(p);
        // A ratio above 1 runs out of input before the block ends. Both indices then rest on the
        // last sample, whose two weights still add up to 1, so it is held.
        t = t > last ? last : t;
        const size_t i0 = static_cast<size_t>(t);
        const size_t i1 = i0 + 1 < n ? i0 + 1 : n - 1;
        const float f = p - t;
        const float x = (1.0f - f) * input[i0] + f * input[i1];
        y = y + alpha * (x - y);
        // line[k] still holds what was written L samples ago, so it must be read before the next
        // line overwrites it.
        const float e = echoWetness * line[k];
        line[k] = y + kEchoFeedback * e;
        const float s = y + e;
        const float left = clampUnit(leftGain * s);
        const float rightS = clampUnit(rightGain * s);
        out[2 * i] = left;
        out[2 * i + 1] = rightS;
        k = k + 1 == L ? 0 : k + 1;
        sumL += left * left;
        sumR += rightS * rightS;
        sumE += e * e;
    }
    const float m = static_cast<float>(n);
    result.leftRMS = std::sqrt(sumL / m);
    result.rightRMS = std::sqrt(sumR / m);
    result.echoEnergy = std::sqrt(sumE / m);
    return result;
}

std::vector<float> generateTestVoiceWave(float frequencyHz, float durationSec, float sampleRate) {
    const float count = std::trunc(durationSec * sampleRate);
    // Keeps the conversion to a count defined; such lengths could not be allocated anyway.
    if (!(count >= 1.0f) || !std::isfinite(count) || count >= 4.0e18f) return {};
    const size_t n = static_cast<size_t>(count);
    std::vector<float> out(n);
    // The amplitudes add up to 0.77 at most, so the wave stays inside -1..1.
    const float a = frequencyHz * kTwoPi;
    const float b = (frequencyHz * 2.15f) * kTwoPi;
    for (size_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) / sampleRate;
        out[i] = 0.55f * std::sin(a * t) + 0.22f * std::sin(b * t);
    }
    return out;
}

}  // namespace KelSpatialProximityVoiceDSPV1020
