/*
 * Checks which haptic event each weapon signature sends, that plays are counted with or without an
 * engine, and how an event becomes motor strengths and a duration for a controller. A recording
 * backend stands in for hardware in the event test, and the rumble conversion is called directly,
 * so neither needs a controller. The shared player keeps its count between tests, so its test
 * compares a difference.
 */
#include "KestruneCreatorStudio/music/KelWeaponCoreHapticsV1250.h"
#include "platform/haptics/RecordingHapticBackend.h"
#include "platform/haptics/SdlRumbleHapticBackend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Signature = KelWeaponHapticSignatureV1250;

TEST(KelWeaponHaptics, SixSignaturesPlayTheirExactEvents) {
    auto recorder = std::make_unique<RecordingHapticBackend>();
    // The player takes ownership of the recorder, so this raw pointer is the way back to it and is
    // valid only while the player lives.
    RecordingHapticBackend* seen = recorder.get();
    KelWeaponCoreHapticsV1250 player(std::move(recorder));
    for (Signature s : KelWeaponHapticSignature::allCases) player.play(s);
    EXPECT_EQ(player.triggeredCount(), 6);

    using K = HapticEventKind;
    // Rows follow the order of allCases, since patterns are recorded in the order they are played.
    // Each play must send one pattern holding a single event.
    const HapticEvent expected[] = {
        {K::transient, 0.65f, 0.85f, 0, 0.04}, {K::continuous, 1.0f, 0.35f, 0, 0.11},
        {K::transient, 0.92f, 0.6f, 0, 0.08},  {K::transient, 0.95f, 0.95f, 0, 0.06},
        {K::continuous, 0.32f, 0.72f, 0, 0.18}, {K::continuous, 1.0f, 0.8f, 0, 0.35},
    };
    ASSERT_EQ(seen->patterns().size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(seen->patterns()[i].size(), 1u);
        EXPECT_EQ(seen->patterns()[i][0], expected[i]);
    }
}

TEST(KelWeaponHaptics, NamesAndDurations) {
    const char* names[] = {"mk18CrispSear", "benelliM4HeavyThump", "magnum50HandCannon",
                           "headshotSkullPopCrunch", "conEdCoreElectricHum", "substationPowerSurge"};
    // Every duration lies between these starting values, so the first signature replaces both and
    // the loop finds the true extremes: 0.35 s and 0.04 s.
    double longest = 0, shortest = 1;
    Signature longestS{}, shortestS{};
    for (size_t i = 0; i < 6; ++i) {
        const Signature s = KelWeaponHapticSignature::allCases[i];
        EXPECT_EQ(KelWeaponHapticSignature::rawValue(s), names[i]);
        EXPECT_EQ(KelWeaponHapticSignature::fromRawValue(names[i]), s);
        const double d = KelWeaponHapticSignature::event(s).durationSec;
        if (d > longest) longest = d, longestS = s;
        if (d < shortest) shortest = d, shortestS = s;
    }
    EXPECT_EQ(longestS, Signature::substationPowerSurge);
    EXPECT_EQ(shortestS, Signature::mk18CrispSear);
    // Lookup is case-sensitive, and an unknown name gives an empty result instead of a default
    // signature.
    EXPECT_FALSE(KelWeaponHapticSignature::fromRawValue("MK18CrispSear"));
    EXPECT_FALSE(KelWeaponHapticSignature::fromRawValue(""));
}

TEST(KelWeaponHaptics, WithoutAnEngineOnlyCounts) {
    KelWeaponCoreHapticsV1250 player(nullptr);
    player.play(Signature::magnum50HandCannon);
    EXPECT_EQ(player.triggeredCount(), 1);
    EXPECT_FALSE(player.hasEngine());

    // The shared player, over whatever this machine has (no controller in CI): every play counts.
    auto& shared = KelWeaponCoreHapticsV1250::shared();
    EXPECT_EQ(&shared, &KelWeaponCoreHapticsV1250::shared());
    // The shared player lives as long as the process, and other code may have played through it
    // already, so an absolute count would depend on test order.
    const int64_t before = shared.triggeredCount();
    for (Signature s : KelWeaponHapticSignature::allCases) shared.play(s);
    EXPECT_EQ(shared.triggeredCount(), before + 6);
}

TEST(SdlRumbleHapticBackend, MapsStrengthsToMotorsAndDurationToMilliseconds) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { float intensity, sharpness; double duration; uint16_t low, high; uint32_t ms; };
    // Intensity drives the low-frequency motor and sharpness the high one, scaled to 65535 and
    // rounded: 0.65 gives 42597.75, so 42598. Strengths are clamped to 0..1 first and NaN counts
    // as 0. A negative duration becomes 0 ms, and an infinite one the largest uint32_t.
    const Case cases[] = {
        {0.65f, 0.85f, 0.04, 42598, 55705, 40},
        {1.0f, 0.35f, 0.11, 65535, 22937, 110},
        {0.32f, 0.72f, 0.18, 20971, 47185, 180},
        {1.5f, -0.2f, -1, 65535, 0, 0},
        {nan, nan, inf, 0, 0, 4294967295u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.intensity);
        const auto r = SdlRumbleHapticBackend::rumbleFor({HapticEventKind::transient, c.intensity, c.sharpness, 0, c.duration});
        EXPECT_EQ(r.lowFrequency, c.low);
        EXPECT_EQ(r.highFrequency, c.high);
        EXPECT_EQ(r.durationMs, c.ms);
    }
}
