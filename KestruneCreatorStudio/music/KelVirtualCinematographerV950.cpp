/*
 * Computes lens blur, footage scores and character eye movement as pure functions of their
 * arguments. Nothing is stored between calls: blinking and stress darts come from the time passed
 * in, so equal inputs give equal results. The score chain runs from screen position and distance
 * through rarity and action to a saturated integer, from which payout and verdict follow.
 */
#include "KestruneCreatorStudio/music/KelVirtualCinematographerV950.h"

#include <array>
#include <cmath>

#include "KestruneCreatorStudio/music/KelNaNIgnoringMath.h"

namespace {

constexpr float kPi = 3.1415925f;
constexpr float kTwoPi = 6.283185f;

namespace NaN = KelNaNIgnoring;

// Conversion that never meets a value out of range: NaN is 0, the ends saturate.
int64_t saturatedTotal(float total) {
    // The limit leaves room for the fourfold payout: 4 x (2^61 - 1) and 4 x -2^61 both fit in 64
    // bits.
    constexpr float kLimit = 2305843009213693952.0f;  // 2^61, exact in single precision
    if (total != total) return 0;
    if (total >= kLimit) return (int64_t{1} << 61) - 1;
    if (total <= -kLimit) return -(int64_t{1} << 61);
    return static_cast<int64_t>(total);
}

}  // namespace

namespace KelVirtualCinematographerV950 {

float circleOfConfusion01(float depthMeters, float focusMeters, KelCinemaLensMMV950 lens) {
    const float f = KelCinemaLens::focalLengthMeters(lens);
    const float n = KelCinemaLens::fStopAperture(lens);
    // The 0.15 floor keeps the divisor positive when the focus lies at or inside the focal length.
    const float k = (f * (f / n)) / NaN::max(focusMeters - f, 0.15f);
    // Blur is 0 at the focus distance. The 85 mm lens focused at 2 m with a subject at 4 m gives
    // about 0.28.
    const float blur = k * (std::fabs(depthMeters - focusMeters) / NaN::max(depthMeters, 0.25f)) * 180.0f;
    return NaN::min(blur, 1.0f);
}

KelDocumentaryShotScoreV950 scoreFootageFrame(KelCinemaVec2 subjectScreenUV, float distanceMeters,
                                              float subjectRarity01, float actionVelocityMPS) {
    // The thirds are 0.333 and 0.667 as written, not 1/3 and 2/3.
    constexpr std::array<KelCinemaVec2, 5> kPoints = {
        KelCinemaVec2{0.333f, 0.333f}, KelCinemaVec2{0.667f, 0.333f}, KelCinemaVec2{0.333f, 0.667f},
        KelCinemaVec2{0.667f, 0.667f}, KelCinemaVec2{0.5f, 0.5f}};
    std::array<float, 5> distances;
    for (size_t i = 0; i < kPoints.size(); ++i) {
        distances[i] = std::hypot(subjectScreenUV.x - kPoints[i].x, subjectScreenUV.y - kPoints[i].y);
    }
    float m = distances[0];
    for (size_t i = 1; i < distances.size(); ++i) {
        if (distances[i] < m) m = distances[i];
    }

    KelDocumentaryShotScoreV950 s;
    // Composition falls to 0 once the nearest point is about 0.417 away.
    float composition = NaN::min(1.0f - 2.4f * m, 1.0f);
    if (composition < 0.0f) composition = 0.0f;
    s.compositionScore01 = composition;
    // At 34.5 m this gives 1 - 22.5 / 45 = 0.5; the 0.1 floor takes over from 52.5 m.
    s.proximityScore01 = NaN::max(NaN::min(1.0f - std::fabs(distanceMeters - 12.0f) / 45.0f, 1.0f), 0.1f);
    // Rarity 0.4 gives a multiplier of 2. A NaN rarity fails the comparison and gets 3.5.
    s.rarityMultiplier = subjectRarity01 < 1.0f ? 1.0f + 2.5f * NaN::max(subjectRarity01, 0.0f) : 3.5f;
    const float action = 1.0f + NaN::min(0.06f * actionVelocityMPS, 1.2f);
    // A centred, still subject at 12 m with rarity 0 scores 280 + 420 = 700, just enough for the
    // middle verdict, and pays 2,800.
    const float total =
        action * (s.rarityMultiplier * (280.0f * s.proximityScore01 + 420.0f * s.compositionScore01));
    s.totalViralScore = saturatedTotal(total);
    s.estimatedPayoutUSD = 4 * s.totalViralScore;
    if (s.totalViralScore >= 1200) s.verdict = "PULITZER / VIRAL FRONT-PAGE SHOT!";
    else if (s.totalViralScore >= 700) s.verdict = "BROADCAST GRADE FOOTAGE";
    else s.verdict = "B-ROLL COVERAGE";
    return s;
}

KelNPCEyeGazeStateV950 evaluateNPCEyeGaze(KelCinemaVec3 npcHeadPos, KelCinemaVec2 npcForwardXZ,
                                          KelCinemaVec3 playerEyePos, float timeSec, float stress01) {
    const float dx = playerEyePos.x - npcHeadPos.x;
    const float dy = playerEyePos.y - npcHeadPos.y;
    const float dz = playerEyePos.z - npcHeadPos.z;

    // Both angles lie within -pi..pi, so each loop runs at most once.
    float yaw = std::atan2(dx, -dz) - std::atan2(npcForwardXZ.x, -npcForwardXZ.y);
    while (yaw > kPi) yaw -= kTwoPi;
    while (yaw < -kPi) yaw += kTwoPi;

    const float g = std::fmod(timeSec, 3.8f);
    // The blink fills the last 0.18 s of each 3.8 s cycle; the half sine closes the eye fully at
    // 3.71 s and reopens it by the end.
    const float blink = g > 3.62f ? std::sin(((g - 3.62f) / 0.18f) * kPi) : 0.0f;

    // Starts above stress 0.55; at stress 1 the eyes swing up to 0.24 rad either way.
    const float dart = stress01 > 0.55f ? stress01 * (std::sin(5.2f * timeSec) * 0.24f) : 0.0f;

    const float h = std::hypot(dx, dz);
    // The 0.01 floor keeps the horizontal distance positive when the player is directly above or
    // below.
    const float pitch = NaN::clamp(std::atan2(dy, NaN::max(h, 0.01f)), -0.35f, 0.35f);

    KelNPCEyeGazeStateV950 state;
    // The dart is added after the clamp, so the yaw can go past 0.55, up to 0.79 at stress 1.
    state.eyeYawRad = NaN::clamp(yaw, -0.55f, 0.55f) + dart;
    state.eyePitchRad = pitch;
    state.blinkClosed01 = blink;
    state.suspiciousDartOffsetRad = dart;
    return state;
}

}  // namespace KelVirtualCinematographerV950
