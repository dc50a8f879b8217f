/*
 * Checks the lens table, the depth blur, the footage scoring and the eye gaze against fixed
 * expected values, with NaN, infinite and out-of-range input among the cases. Apart from the JSON
 * test, each test walks a local table and uses SCOPED_TRACE so that a failure names its row.
 * Values that clamping or whole-number scoring makes exact are compared with EXPECT_EQ, while
 * trigonometric results get a small tolerance. The tests share only the two constants below, so
 * they can run in any order.
 */
#include "KestruneCreatorStudio/music/KelNaNIgnoringMath.h"
#include "KestruneCreatorStudio/music/KelVirtualCinematographerV950.h"
#include "platform/json/StrictJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Cine = KelVirtualCinematographerV950;
using Lens = KelCinemaLensMMV950;

namespace {
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
}  // namespace

TEST(KelNaNIgnoring, MinMaxClampReturnTheOtherOperand) {
    struct Case { float a, b, min, max; };
    // With one NaN operand, min and max must both return the number, whichever side the NaN is on.
    // A plain a < b ? a : b fails this, because comparisons with NaN are false and the answer then
    // depends on operand order.
    const Case cases[] = {{1, 2, 1, 2}, {2, 1, 1, 2}, {kNaN, 2, 2, 2}, {3, kNaN, 3, 3}, {-0.5f, -0.25f, -0.5f, -0.25f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
        EXPECT_EQ(KelNaNIgnoring::min(c.a, c.b), c.min);
        EXPECT_EQ(KelNaNIgnoring::max(c.a, c.b), c.max);
    }
    EXPECT_TRUE(std::isnan(KelNaNIgnoring::min(kNaN, kNaN)));
    // A NaN value lands on the lower bound, which fits max being applied before min: max(NaN,
    // -0.35) is -0.35, and min with 0.35 keeps it. The opposite order would give 0.35.
    EXPECT_EQ(KelNaNIgnoring::clamp(kNaN, -0.35f, 0.35f), -0.35f);
    EXPECT_EQ(KelNaNIgnoring::clamp(0.5f, kNaN, 0.35f), 0.35f);
    EXPECT_EQ(KelNaNIgnoring::clamp(0.1f, -0.35f, 0.35f), 0.1f);
}

TEST(KelCinemaLens, TableFieldOfViewAndRawValues) {
    struct Case { Lens lens; float mm, fStop, fovDeg; };
    // The angles follow 2 x atan(12 / mm), the view of a frame 24 mm high: 24 mm gives 2 x
    // atan(0.5) = 53.13 degrees.
    const Case cases[] = {{Lens::wide24mm, 24, 4.0f, 53.13f},
                          {Lens::cinema35mm, 35, 2.0f, 37.85f},
                          {Lens::standard50mm, 50, 1.4f, 26.99f},
                          {Lens::portrait85mm, 85, 1.2f, 16.07f}};
    ASSERT_EQ(KelCinemaLens::allCases.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.mm);
        EXPECT_EQ(KelCinemaLens::allCases[i], c.lens);
        EXPECT_EQ(KelCinemaLens::rawValue(c.lens), c.mm);
        EXPECT_EQ(KelCinemaLens::fStopAperture(c.lens), c.fStop);
        EXPECT_NEAR(KelCinemaLens::verticalFOVDegrees(c.lens), c.fovDeg, 0.005f);
        EXPECT_EQ(KelCinemaLens::fromRawValue(c.mm), c.lens);
        EXPECT_EQ(KelCinemaLens::fromJSON(KelCinemaLens::toJSON(c.lens)), c.lens);
    }
    // Lookup by focal length is an exact match, not the nearest lens, and NaN equals no entry.
    EXPECT_FALSE(KelCinemaLens::fromRawValue(24.0001f));
    EXPECT_FALSE(KelCinemaLens::fromRawValue(kNaN));
    // A number that is no lens and a string that spells one are both decode errors; the reader
    // doesn't convert text to numbers.
    EXPECT_THROW(KelCinemaLens::fromJSON(StrictJson::Value(36.0)), StrictJson::JsonDecodeError);
    EXPECT_THROW(KelCinemaLens::fromJSON(StrictJson::Value("24")), StrictJson::JsonDecodeError);
}

TEST(KelVirtualCinematographer, CircleOfConfusion) {
    struct Case { float depth, focus; Lens lens; float blur, tolerance; };
    // Blur grows with |depth - focus| / depth. At 6 m with focus at 3 m that ratio is 0.5 and the
    // blur 0.0545; towards infinity the ratio nears 1, so the blur doubles to 0.109.
    const Case cases[] = {
        {3, 3, Lens::standard50mm, 0, 0},
        {6, 3, Lens::standard50mm, 0.0545f, 0.0001f},
        {4, 2, Lens::portrait85mm, 0.283f, 0.001f},
        {0.1f, 3, Lens::standard50mm, 1, 0},             // near points saturate
        {1e6f, 3, Lens::standard50mm, 0.109f, 0.0005f},  // far points approach a limit below 1
        {0, 0, Lens::wide24mm, 0, 0},                    // depth and focus floors keep it finite
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " " << c.focus);
        EXPECT_NEAR(Cine::circleOfConfusion01(c.depth, c.focus, c.lens), c.blur, c.tolerance);
    }
}

TEST(KelVirtualCinematographer, FootageScores) {
    struct Case {
        const char* what;
        KelCinemaVec2 uv;
        float distance, rarity, velocity;
        int64_t total;
        const char* verdict;
    };
    // One third is only about 0.0003 away from 0.333, but that is enough to pull the total just
    // under 700, and with it the verdict.
    const float third = 1.0f / 3.0f;
    // A perfect frame earns 700. Rarity multiplies it by 1 + 2.5 x rarity, so 1 gives 2450;
    // velocity multiplies it by 1 + 0.06 x velocity, capped at 2.2, so 25 m/s gives 1540. Together
    // they reach 700 x 3.5 x 2.2 = 5390. Fractions are dropped rather than rounded, which is why
    // 20 m/s gives 1539.
    const Case cases[] = {
        {"on the 0.333 point", {0.333f, 0.333f}, 12, 0, 0, 700, "BROADCAST GRADE FOOTAGE"},
        {"on the true third", {third, third}, 12, 0, 0, 699, "B-ROLL COVERAGE"},
        {"rare subject", {0.333f, 0.333f}, 12, 1, 0, 2450, "PULITZER / VIRAL FRONT-PAGE SHOT!"},
        // 0.06 x 20 is just below 1.2 in single precision: the factor reaches 2.2 only past 20 m/s.
        {"20 m/s", {0.333f, 0.333f}, 12, 0, 20, 1539, "PULITZER / VIRAL FRONT-PAGE SHOT!"},
        {"fast action", {0.333f, 0.333f}, 12, 0, 25, 1540, "PULITZER / VIRAL FRONT-PAGE SHOT!"},
        {"faster action caps", {0.333f, 0.333f}, 12, 0, 200, 1540, "PULITZER / VIRAL FRONT-PAGE SHOT!"},
        {"NaN velocity counts as fast", {0.333f, 0.333f}, 12, 0, kNaN, 1540, "PULITZER / VIRAL FRONT-PAGE SHOT!"},
        {"NaN rarity counts as rarest", {0.333f, 0.333f}, 12, kNaN, 0, 2450, "PULITZER / VIRAL FRONT-PAGE SHOT!"},
        {"NaN distance counts as 12 m", {0.333f, 0.333f}, kNaN, 0, 0, 700, "BROADCAST GRADE FOOTAGE"},
        {"corner, far away", {0, 0}, 60, 0, 0, 28, "B-ROLL COVERAGE"},
        {"maximum", {0.5f, 0.5f}, 12, 1, 30, 5390, "PULITZER / VIRAL FRONT-PAGE SHOT!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto s = Cine::scoreFootageFrame(c.uv, c.distance, c.rarity, c.velocity);
        EXPECT_EQ(s.totalViralScore, c.total);
        EXPECT_EQ(s.estimatedPayoutUSD, 4 * c.total);
        EXPECT_EQ(s.verdict, c.verdict);
    }
    const auto onPoint = Cine::scoreFootageFrame({0.333f, 0.333f}, 12, 0, 0);
    EXPECT_EQ(onPoint.compositionScore01, 1.0f);
    EXPECT_EQ(onPoint.proximityScore01, 1.0f);
    EXPECT_EQ(onPoint.rarityMultiplier, 1.0f);
    EXPECT_EQ(Cine::scoreFootageFrame({0, 0}, 12, 0, 0).compositionScore01, 0.0f);
    // Proximity is 1 - |distance - 12| / 45 with a floor of 0.1. The line meets the floor at 52.5
    // m, where 40.5 / 45 = 0.9, so 53 m already reads exactly 0.1.
    EXPECT_NEAR(Cine::scoreFootageFrame({0.5f, 0.5f}, 0, 0, 0).proximityScore01, 1.0f - 12.0f / 45.0f, 1e-6f);
    EXPECT_NEAR(Cine::scoreFootageFrame({0.5f, 0.5f}, 52.5f, 0, 0).proximityScore01, 0.1f, 1e-6f);
    EXPECT_EQ(Cine::scoreFootageFrame({0.5f, 0.5f}, 53, 0, 0).proximityScore01, 0.1f);
    EXPECT_NEAR(Cine::scoreFootageFrame({0.5f, 0.5f}, 12, 0.4f, 0).rarityMultiplier, 2.0f, 1e-6f);
    // Negative rarity is clamped to 0 and can't push the multiplier below 1.
    EXPECT_EQ(Cine::scoreFootageFrame({0.5f, 0.5f}, 12, -3, 0).rarityMultiplier, 1.0f);
}

TEST(KelVirtualCinematographer, FootageTotalSaturatesInsteadOfOverflowing) {
    // The payout is four times the total, and 4 x -2^61 is exactly the lowest int64_t, so a total
    // held at this limit can still be multiplied.
    constexpr int64_t kLimit = int64_t{1} << 61;
    struct Case { float velocity; int64_t total; };
    // Velocity is capped above but not below: +infinity stops at the 2.2 factor, while -10 gives 1
    // - 0.6 = 0.4 and so 280. Only hugely negative speeds reach the limit.
    const Case cases[] = {{-kInf, -kLimit}, {-1e30f, -kLimit}, {kInf, 1540}, {-10, 280}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.velocity);
        const auto s = Cine::scoreFootageFrame({0.333f, 0.333f}, 12, 0, c.velocity);
        EXPECT_EQ(s.totalViralScore, c.total);
        EXPECT_EQ(s.estimatedPayoutUSD, 4 * c.total);
        EXPECT_EQ(s.verdict, std::string(c.total >= 1200 ? "PULITZER / VIRAL FRONT-PAGE SHOT!" : "B-ROLL COVERAGE"));
    }
}

TEST(KelVirtualCinematographer, ScoreJsonRoundTripAndStrictReading) {
    const auto s = Cine::scoreFootageFrame({0.4f, 0.6f}, 20, 0.3f, 5);
    // The score goes through text rather than just the JSON object, so its floats must survive
    // printing and parsing without losing a bit.
    const auto back = KelDocumentaryShotScoreV950::fromJSON(StrictJson::parseOrThrow(StrictJson::dumpCompact(s.toJSON())));
    EXPECT_EQ(back, s);
    auto json = s.toJSON();
    json.erase("verdict");
    EXPECT_THROW(KelDocumentaryShotScoreV950::fromJSON(json), StrictJson::JsonDecodeError);
    // Starting again from a full object leaves the fractional total as the only fault, so the
    // missing verdict can't cause this throw.
    json = s.toJSON();
    json["totalViralScore"] = 1.5;
    EXPECT_THROW(KelDocumentaryShotScoreV950::fromJSON(json), StrictJson::JsonDecodeError);
}

TEST(KelVirtualCinematographer, EyeGaze) {
    const KelCinemaVec3 head{0, 1.7f, 0};
    const KelCinemaVec2 facingMinusZ{0, -1};
    struct Case { const char* what; KelCinemaVec3 player; float yaw, pitch; };
    // Yaw is positive towards +x for a head facing -z. A player behind would need a yaw near pi,
    // so it is clamped to 0.55 and its sign tells the side. Pitch is clamped to 0.35 in the same
    // way.
    const Case cases[] = {
        {"straight ahead", {0, 1.7f, -5}, 0, 0},
        {"a little right", {1, 1.7f, -5}, std::atan2(1.0f, 5.0f), 0},
        {"behind, clamped", {0.1f, 1.7f, 5}, 0.55f, 0},
        {"behind on the left", {-0.1f, 1.7f, 5}, -0.55f, 0},
        {"above, clamped", {0, 9, -1}, 0, 0.35f},
        {"below", {0, 1.6f, -1}, 0, std::atan2(-0.1f, 1.0f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto g = Cine::evaluateNPCEyeGaze(head, facingMinusZ, c.player, 1.0f, 0.0f);
        EXPECT_NEAR(g.eyeYawRad, c.yaw, 1e-6f);
        EXPECT_NEAR(g.eyePitchRad, c.pitch, 1e-6f);
        EXPECT_EQ(g.suspiciousDartOffsetRad, 0.0f);
    }
    // Straight above the head the pitch floor keeps the angle defined.
    const auto above = Cine::evaluateNPCEyeGaze(head, facingMinusZ, {0, 3, 0}, 1.0f, 0.0f);
    EXPECT_EQ(above.eyePitchRad, 0.35f);
    // With no horizontal offset there is no definite yaw, so only its range is checked.
    EXPECT_LE(std::fabs(above.eyeYawRad), 0.55f);
    // A head facing +x sees a player at +x straight ahead.
    EXPECT_NEAR(Cine::evaluateNPCEyeGaze(head, {1, 0}, {4, 1.7f, 0}, 0, 0).eyeYawRad, 0.0f, 1e-6f);
}

TEST(KelVirtualCinematographer, BlinkAndStressDart) {
    const KelCinemaVec3 head{0, 0, 0};
    const KelCinemaVec3 player{0, 0, -3};
    struct Case { float time; float blink; };
    // Blinks repeat every 3.8 s and are fully closed at 3.71 s into the cycle; 3.8 + 3.71 must
    // therefore give the same result as 3.71. At 3.62 s the eye is still open.
    const Case cases[] = {{3.71f, 1.0f}, {3.62f, 0.0f}, {3.0f, 0.0f}, {3.8f + 3.71f, 1.0f}, {0.0f, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_NEAR(Cine::evaluateNPCEyeGaze(head, {0, -1}, player, c.time, 0).blinkClosed01, c.blink, 1e-4f);
    }
    // At 0.3 s the sine is almost 1 (5.2 x 0.3 = 1.56), so the zero comes from the stress level:
    // 0.55 itself doesn't start a dart.
    EXPECT_EQ(Cine::evaluateNPCEyeGaze(head, {0, -1}, player, 0.3f, 0.55f).suspiciousDartOffsetRad, 0.0f);
    // sin(5.2 t) = 1 at t = pi / 10.4: the full dart of 0.56 x 0.24.
    const float peak = 3.1415925f / 10.4f;
    const auto g = Cine::evaluateNPCEyeGaze(head, {0, -1}, player, peak, 0.56f);
    EXPECT_NEAR(g.suspiciousDartOffsetRad, 0.1344f, 1e-5f);
    // The player is straight ahead, so the whole yaw is the dart.
    EXPECT_NEAR(g.eyeYawRad, 0.1344f, 1e-5f);
    // The dart is added after the clamp, so the yaw may pass 0.55.
    const auto behind = Cine::evaluateNPCEyeGaze(head, {0, -1}, {1, 0, 3}, peak, 1.0f);
    EXPECT_NEAR(behind.eyeYawRad, 0.55f + 0.24f, 1e-5f);
}
