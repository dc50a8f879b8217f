/*
 * Checks how surface lies and simulated shot results turn into JSON and back. A lie travels as its
 * display string, so the first tests pin those strings, the two coefficients tied to them and the
 * refusal of near misses. The shot result embeds a lie by that same string, and its tests start
 * from one filled record that is either sent through text and compared, or damaged in one place
 * and expected to throw.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "KestruneLaunchMonitorIO/GolfSurfaceLie.h"
#include "KestruneLaunchMonitorIO/TourShotSimulationResult.h"
#include "platform/json/StrictJson.h"

namespace {

TEST(GolfSurfaceLie, TableOfRawValuesAndCoefficients) {
    struct Row {
        GolfSurfaceLie lie;
        const char* raw;
        double restitution;
        double rollFriction;
    };
    const Row rows[] = {
        {GolfSurfaceLie::tee, "Tee Box", 0.42, 0.16},         {GolfSurfaceLie::fairway, "Fairway", 0.42, 0.16},
        {GolfSurfaceLie::rough, "Rough", 0.24, 0.44},         {GolfSurfaceLie::bunker, "Sand Bunker", 0.08, 0.85},
        {GolfSurfaceLie::green, "Putting Green", 0.34, 0.075}, {GolfSurfaceLie::water, "Water Hazard", 0.0, 1.0},
    };
    // Tee and fairway share the coefficients 0.42 and 0.16, so the set shows that hashing and
    // equality still keep them apart: six rows must leave six entries.
    std::unordered_set<GolfSurfaceLie> seen;
    for (const Row& r : rows) {
        EXPECT_EQ(r.lie.rawValue(), r.raw);
        // Compared exactly, so a coefficient has to be the same double as the literal in the
        // table, not merely close to it.
        EXPECT_EQ(r.lie.restitution(), r.restitution) << r.raw;
        EXPECT_EQ(r.lie.rollFriction(), r.rollFriction) << r.raw;
        EXPECT_EQ(GolfSurfaceLie::fromRawValue(r.raw), r.lie);
        EXPECT_EQ(StrictJson::dumpCompact(r.lie.toJson()), "\"" + std::string(r.raw) + "\"");
        EXPECT_EQ(GolfSurfaceLie::fromJson(r.lie.toJson()), r.lie);
        seen.insert(r.lie);
    }
    EXPECT_EQ(seen.size(), 6u);
}

TEST(GolfSurfaceLie, OnlyExactDisplayStringsAreLies) {
    // Near misses in case, in trailing space and in short form: "Green" fails because the display
    // string is "Putting Green". Lookup answers with an empty result, while JSON decoding throws
    // for the same text.
    for (const char* text : {"Bunker", "sand bunker", "SAND BUNKER", "Sand Bunker ", "Green", "bunker", ""}) {
        EXPECT_FALSE(GolfSurfaceLie::fromRawValue(text)) << text;
        EXPECT_THROW(GolfSurfaceLie::fromJson(StrictJson::Value(text)), StrictJson::JsonDecodeError) << text;
    }
    EXPECT_THROW(GolfSurfaceLie::fromJson(StrictJson::Value(3)), StrictJson::JsonDecodeError);
}

// The numeric fields all hold different values, so two fields swapped during encoding or decoding
// cannot compare equal by accident.
TourShotSimulationResult sampleResult() {
    TourShotSimulationResult r;
    r.clubName = "7 Iron";
    r.ballSpeedMPH = 122.5;
    r.launchAngleDeg = 16.8;
    r.horizontalLaunchDeg = -0.6;
    r.totalSpinRPM = 6850;
    r.spinAxisDeg = 1.8;
    r.clubSpeedMPH = 90.4;
    r.smashFactor = 1.36;
    r.carryYards = 171.2;
    r.totalYards = 180.4;
    r.apexFeet = 88.1;
    r.offlineYards = -1.3;
    r.descentAngleDeg = 47.9;
    r.hangTimeSeconds = 6.13;
    r.landingLie = GolfSurfaceLie::green;
    r.holedOut = true;
    r.simCoreBaselineCarryYards = 160.7;
    r.trajectoryPointsMeters = {{0.0f, 0.04f, 0.0f}, {0.1f, 3.3f, -7.25f}, {-1.0f, 0.022f, -160.125f}};
    return r;
}

TEST(TourShotSimulationResult, RoundTripsEveryFieldAndPointOrder) {
    TourShotSimulationResult r = sampleResult();
    StrictJson::Value json = r.toJson();
    // One key for each of the 18 members that sampleResult() sets. A new field changes this count
    // and also needs its own comparison below.
    EXPECT_EQ(json.size(), 18u);
    EXPECT_EQ(json["landingLie"], "Putting Green");
    // Single-precision points are written in their shortest form.
    EXPECT_NE(StrictJson::dumpCompact(json).find("[0.1,3.3,-7.25]"), std::string::npos);

    // Goes through text, not just the JSON value, so number printing and parsing are covered as
    // well.
    auto back = TourShotSimulationResult::fromJson(StrictJson::parseOrThrow(StrictJson::dumpCompact(json)));
    EXPECT_EQ(back.clubName, r.clubName);
    EXPECT_EQ(back.ballSpeedMPH, r.ballSpeedMPH);
    EXPECT_EQ(back.launchAngleDeg, r.launchAngleDeg);
    EXPECT_EQ(back.horizontalLaunchDeg, r.horizontalLaunchDeg);
    EXPECT_EQ(back.totalSpinRPM, r.totalSpinRPM);
    EXPECT_EQ(back.spinAxisDeg, r.spinAxisDeg);
    EXPECT_EQ(back.clubSpeedMPH, r.clubSpeedMPH);
    EXPECT_EQ(back.smashFactor, r.smashFactor);
    EXPECT_EQ(back.carryYards, r.carryYards);
    EXPECT_EQ(back.totalYards, r.totalYards);
    EXPECT_EQ(back.apexFeet, r.apexFeet);
    EXPECT_EQ(back.offlineYards, r.offlineYards);
    EXPECT_EQ(back.descentAngleDeg, r.descentAngleDeg);
    EXPECT_EQ(back.hangTimeSeconds, r.hangTimeSeconds);
    EXPECT_EQ(back.landingLie, r.landingLie);
    EXPECT_EQ(back.holedOut, r.holedOut);
    EXPECT_EQ(back.simCoreBaselineCarryYards, r.simCoreBaselineCarryYards);
    EXPECT_EQ(back.trajectoryPointsMeters, r.trajectoryPointsMeters);
}

TEST(TourShotSimulationResult, DecodeFailsOnBadLieMissingKeyOrMalformedPoint) {
    // Builds a fresh valid record for each case, so a throw can be blamed on the single change
    // made to it.
    auto mutate = [](auto change) {
        StrictJson::Value json = sampleResult().toJson();
        change(json);
        return json;
    };
    // A key that is present but null fails like a missing one. A point needs exactly three
    // numbers: two, four, or a string in place of a number are all refused.
    const StrictJson::Value bad[] = {
        mutate([](StrictJson::Value& j) { j["landingLie"] = "Green"; }),
        mutate([](StrictJson::Value& j) { j.erase("holedOut"); }),
        mutate([](StrictJson::Value& j) { j.erase("trajectoryPointsMeters"); }),
        mutate([](StrictJson::Value& j) { j["carryYards"] = nullptr; }),
        mutate([](StrictJson::Value& j) { j["trajectoryPointsMeters"][1] = StrictJson::Value::array({1, 2}); }),
        mutate([](StrictJson::Value& j) { j["trajectoryPointsMeters"][1] = StrictJson::Value::array({1, 2, 3, 4}); }),
        mutate([](StrictJson::Value& j) { j["trajectoryPointsMeters"][0][2] = "0"; }),
    };
    for (const auto& json : bad) {
        EXPECT_THROW(TourShotSimulationResult::fromJson(json), StrictJson::JsonDecodeError) << json.dump();
    }
}

}  // namespace
