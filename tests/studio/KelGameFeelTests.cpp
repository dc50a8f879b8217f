/*
 * Drives a physics kernel and a controller with triggerImpact and step, and checks the state they
 * leave behind. An impact raises trauma, squash and the hit-stop time; later steps wear them down,
 * while the controller also derives a shake from trauma and ages its text popups. Both are
 * expected to give the same impact state for the same calls, so a change to one needs the same
 * change in the other. NaN and infinite inputs run through many of the cases, because one such
 * value kept in the state would spread to later steps.
 */
#include "KestruneCreatorStudio/music/KelGameFeelJuiceControllerV1030.h"
#include "KestruneCreatorStudio/music/KelJuicePhysicsKernelV1030.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
}  // namespace

TEST(KelJuicePhysicsKernel, ImpactIntensities) {
    struct Case { double intensity; double trauma, squashX, squashY; };
    // Intensity is held to 0.05 through 1, then trauma gains 0.85 times it, squashX becomes 1 +
    // 0.28 times it and squashY 1 - 0.24 times it. For 0.5 that gives 0.425, 1.14 and 0.88.
    const Case cases[] = {
        {0, 0.0425, 1.014, 0.988},  // floored at 0.05
        {-3, 0.0425, 1.014, 0.988},
        {0.5, 0.425, 1.14, 0.88},
        {1, 0.85, 1.28, 0.76},
        {7, 0.85, 1.28, 0.76},
        {kNaN, 0.85, 1.28, 0.76},   // NaN counts as full strength
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.intensity);
        KelJuicePhysicsKernelV1030 k;
        k.triggerImpact(c.intensity, 0);
        EXPECT_NEAR(k.trauma, c.trauma, 1e-12);
        EXPECT_NEAR(k.squashScaleX, c.squashX, 1e-12);
        EXPECT_NEAR(k.squashScaleY, c.squashY, 1e-12);
        EXPECT_EQ(k.totalImpactCount, 1);
    }
    // Trauma adds up over impacts but is capped: 0.85 + 0.85 would be 1.7 and ends at 1.
    KelJuicePhysicsKernelV1030 twice;
    twice.triggerImpact(1, 0);
    twice.triggerImpact(1, 0);
    EXPECT_EQ(twice.trauma, 1.0);
    EXPECT_EQ(twice.totalImpactCount, 2);
}

TEST(KelJuicePhysicsKernel, HitStopCountsStepsAndIsNeverShortened) {
    KelJuicePhysicsKernelV1030 k;
    k.triggerImpact(1, 0.2);
    k.triggerImpact(1, 0.1);
    // The longer hold wins; the times are neither added nor replaced by the latest one.
    EXPECT_EQ(k.hitStopRemaining, 0.2);
    // step returns true while the hold lasts. At 1/60 s, 0.2 s is used up by the twelfth step,
    // which must already return false even if rounding leaves a tiny remainder. The step after
    // that brings the remainder to exactly 0.
    for (int i = 1; i <= 11; ++i) EXPECT_TRUE(k.step(1.0 / 60.0)) << "step " << i;
    EXPECT_FALSE(k.step(1.0 / 60.0));
    EXPECT_LT(k.hitStopRemaining, 0.0001);
    EXPECT_FALSE(k.step(1.0 / 60.0));
    EXPECT_EQ(k.hitStopRemaining, 0.0);
}

TEST(KelJuicePhysicsKernel, FrameTimeClamp) {
    struct Case { double dt; double advance; };
    // A step advances by at least 1/240 s and at most 0.05 s. NaN takes the lower bound, so it
    // can't reach the state.
    const Case cases[] = {{0, 1.0 / 240}, {-1, 1.0 / 240}, {1.0 / 120, 1.0 / 120}, {1, 0.05},
                          {kInf, 0.05}, {-kInf, 1.0 / 240}, {kNaN, 1.0 / 240}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dt);
        KelJuicePhysicsKernelV1030 k;
        // Trauma and squash keep easing during a hold, which is why the three can be checked
        // together. With dt = 1 the advance is 0.05, giving trauma 0.905, hold 0.95 and squashX
        // 1.3.
        k.trauma = 1;
        k.hitStopRemaining = 1;
        k.squashScaleX = 2;
        k.step(c.dt);
        EXPECT_NEAR(k.trauma, 1 - 1.9 * c.advance, 1e-12);
        EXPECT_NEAR(k.hitStopRemaining, 1 - c.advance, 1e-12);
        EXPECT_NEAR(k.squashScaleX, 2 - 14 * c.advance, 1e-12);
    }
}

TEST(KelJuicePhysicsKernel, NonFiniteInputsNeitherFreezeNorPoison) {
    KelJuicePhysicsKernelV1030 k;
    k.triggerImpact(1, kInf);   // would freeze the action for good
    k.triggerImpact(1, kNaN);
    k.triggerImpact(1, -kInf);
    // A hold that isn't finite counts as none, while the impact itself still adds its trauma and
    // squash.
    EXPECT_EQ(k.hitStopRemaining, 0.0);
    k.triggerImpact(1, 0.05);
    k.step(kNaN);
    k.step(kInf);
    EXPECT_TRUE(std::isfinite(k.trauma));
    EXPECT_TRUE(std::isfinite(k.squashScaleX));
    // One second is enough for full trauma, which falls by 1.9 per second. The squash approaches 1
    // gradually, hence the tolerance below.
    for (int i = 0; i < 60; ++i) k.step(1.0 / 60.0);
    EXPECT_EQ(k.trauma, 0.0);
    EXPECT_EQ(k.hitStopRemaining, 0.0);
    EXPECT_NEAR(k.squashScaleX, 1.0, 1e-6);
    EXPECT_NEAR(k.squashScaleY, 1.0, 1e-6);
}

TEST(KelGameFeelJuiceController, ShakeFollowsSquaredTraumaOfTheAccumulatedClock) {
    KelGameFeelJuiceControllerV1030 c;
    c.trauma = 0.5;
    c.step(1.0 / 60.0);
    // The clock moves before the shake is computed, so the first sample is at 1/60 and not at 0.
    // The shake uses the trauma from before this step's decay: 0.5 squared gives the factor 0.25.
    const double e = 1.0 / 60.0;
    EXPECT_DOUBLE_EQ(c.shakeOffset.width, 0.25 * (std::sin(78 * e) * 18));
    EXPECT_DOUBLE_EQ(c.shakeOffset.height, 0.25 * (std::cos(93 * e) * 14));
    EXPECT_DOUBLE_EQ(c.shakeAngleDeg, 0.25 * (std::sin(64 * e) * 2.6));
    EXPECT_DOUBLE_EQ(c.trauma, 0.5 - 1.9 / 60.0);
    c.step(0);  // the clock advances by the clamped step
    // The clock is now 1/60 + 1/240 = 1/48 s, and the factor comes from the trauma left by the
    // first step, about 0.468 squared.
    const double e2 = e + 1.0 / 240.0;
    const double t2 = (0.5 - 1.9 / 60.0) * (0.5 - 1.9 / 60.0);
    EXPECT_DOUBLE_EQ(c.shakeAngleDeg, t2 * (std::sin(64 * e2) * 2.6));

    // Below 0.001 the shake stops and the trauma is left as it is.
    c.trauma = 0.0009;
    c.step(1.0 / 60.0);
    EXPECT_EQ(c.shakeOffset, (KelJuiceSize{0, 0}));
    EXPECT_EQ(c.shakeAngleDeg, 0.0);
    EXPECT_EQ(c.trauma, 0.0009);
}

TEST(KelGameFeelJuiceController, TriggerMatchesTheKernel) {
    KelGameFeelJuiceControllerV1030 c;
    KelJuicePhysicsKernelV1030 k;
    // Stepping both after each hit leaves part of the earlier hold in place: the first 0.1 is down
    // to about 0.083 when the 0.05 arrives, so the longer remainder has to win in both.
    const double hits[][2] = {{0.3, 0.1}, {kNaN, 0.05}, {0, kInf}, {2, 0.2}};
    for (const auto& h : hits) {
        // Without a text the controller adds no popup, which leaves only the state it has in
        // common with the kernel.
        c.triggerImpact(h[0], h[1], std::nullopt, 0, {});
        k.triggerImpact(h[0], h[1]);
        EXPECT_EQ(c.trauma, k.trauma);
        EXPECT_EQ(c.hitStopRemaining, k.hitStopRemaining);
        EXPECT_EQ(c.squashScaleX, k.squashScaleX);
        EXPECT_EQ(c.squashScaleY, k.squashScaleY);
        EXPECT_EQ(c.totalImpactCount, k.totalImpactCount);
        EXPECT_EQ(c.step(1.0 / 60.0), k.step(1.0 / 60.0));
        EXPECT_EQ(c.hitStopRemaining, k.hitStopRemaining);
    }
    EXPECT_TRUE(c.popups.empty());
    EXPECT_TRUE(c.lastClipStatus.empty());
}

TEST(KelGameFeelJuiceController, PopupFadesRisesAndExpires) {
    KelGameFeelJuiceControllerV1030 c;
    c.triggerImpact(0.5, 0, std::string("+100"), 0xFFD700FFu, {0.4, 0.6});
    ASSERT_EQ(c.popups.size(), 1u);
    EXPECT_EQ(c.popups[0].text, "+100");
    EXPECT_EQ(c.popups[0].colorHex, 0xFFD700FFu);
    EXPECT_EQ(c.popups[0].opacity(), 1.0);
    // 0.025 lies within the step limits, so the popup ages by just that much. Opacity falls
    // linearly over 1.35 s, so 27 steps reach the halfway point.
    for (int i = 0; i < 27; ++i) c.step(0.025);  // 0.675 s
    ASSERT_EQ(c.popups.size(), 1u);
    EXPECT_NEAR(c.popups[0].opacity(), 0.5, 1e-9);
    for (int i = 0; i < 26; ++i) c.step(0.025);  // 1.325 s
    ASSERT_EQ(c.popups.size(), 1u);
    // The popup rises by 0.085 per second towards smaller y: after 1.325 s it is at about 0.487.
    EXPECT_NEAR(c.popups[0].normalizedY, 0.6 - 0.085 * 1.325, 1e-9);
    EXPECT_EQ(c.popups[0].normalizedX, 0.4);
    c.step(0.03);  // past 1.35 s
    EXPECT_TRUE(c.popups.empty());
}

TEST(KelGameFeelJuiceController, KeepsTheTwelveNewestPopupsWithFreshIds) {
    KelGameFeelJuiceControllerV1030 c;
    // Thirteen texts, 0 to 12, exceed the limit by one, so the oldest is dropped. The impact
    // without a text that follows is counted but pushes no popup out.
    for (int i = 0; i < 13; ++i) c.triggerImpact(1, 0, std::to_string(i), 0, {0.5, 0.5});
    c.triggerImpact(1, 0, std::nullopt, 0, {0.5, 0.5});
    ASSERT_EQ(c.popups.size(), 12u);
    EXPECT_EQ(c.popups.front().text, "1");
    EXPECT_EQ(c.popups.back().text, "12");
    EXPECT_EQ(c.totalImpactCount, 14);
    std::set<std::string> ids;
    for (const auto& p : c.popups) {
        const std::string s = p.id.uuidString();
        ASSERT_EQ(s.size(), 36u);
        EXPECT_EQ(s[14], '4');                                   // version 4
        EXPECT_NE(std::string("89AB").find(s[19]), std::string::npos);  // RFC 4122 variant
        ids.insert(s);
    }
    EXPECT_EQ(ids.size(), 12u);
}

TEST(Uuid, SeededEngineIsReproducibleAndCarriesVersionBits) {
    std::mt19937_64 a(7), b(7);
    const auto x = Uuid::random(a);
    // Equal seeds give equal ids, and a further draw from the same engine differs because random
    // advances it.
    EXPECT_EQ(x, Uuid::random(b));
    EXPECT_NE(x, Uuid::random(a));
    // The high half of byte 6 holds the version and the top two bits of byte 8 are 10, whatever
    // the engine delivers.
    EXPECT_EQ(x.bytes[6] >> 4, 4);
    EXPECT_EQ(x.bytes[8] >> 6, 2);
    const std::string s = x.uuidString();
    EXPECT_EQ(s[8], '-');
    EXPECT_EQ(s[13], '-');
    EXPECT_EQ(s[18], '-');
    EXPECT_EQ(s[23], '-');
}

TEST(KelGameFeelJuiceController, NotifiesChangesAndRecoversFromNonFiniteSteps) {
    KelGameFeelJuiceControllerV1030 c;
    int changes = 0;
    // The callback receives the controller itself, and one call to triggerImpact or step notifies
    // once, however many fields it alters.
    c.onChange = [&](const KelGameFeelJuiceControllerV1030& self) {
        EXPECT_EQ(&self, &c);
        ++changes;
    };
    c.step(1.0 / 60.0);
    EXPECT_EQ(changes, 0);  // at rest nothing changes
    c.triggerImpact(1, kInf, std::string("x"), 0, {0.5, 0.5});
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(c.hitStopRemaining, 0.0);
    c.step(kNaN);
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(std::isfinite(c.shakeOffset.width));
    EXPECT_TRUE(std::isfinite(c.shakeAngleDeg));
    // Ten seconds outlast the shake and the popup's 1.35 s. The squash also has to stop moving, or
    // the final step would still report a change.
    for (int i = 0; i < 600; ++i) c.step(1.0 / 60.0);
    EXPECT_EQ(c.trauma, 0.0);
    EXPECT_EQ(c.shakeOffset, (KelJuiceSize{0, 0}));
    EXPECT_TRUE(c.popups.empty());
    EXPECT_NEAR(c.squashScaleX, 1.0, 1e-12);
    const int settled = changes;
    c.step(1.0 / 60.0);
    EXPECT_EQ(changes, settled);
}
