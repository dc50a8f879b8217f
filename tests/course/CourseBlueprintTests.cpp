/*
 * Pins the built-in course themes and holes to fixed tables, then checks how a blueprint travels
 * to JSON and back. The catalog is the shared input: its first hole supplies expected field
 * values, its second the valid object that the rejection test damages one key at a time, and its
 * third the case with no ocean edge. Decoding is strict, so a misspelt theme or a number in quotes
 * must throw JsonDecodeError and not fall back to a default.
 */
#include "DuneloftPro/course/ChampionshipCourseBlueprint.h"
#include "DuneloftPro/course/FairwayCourseTerrain.h"
#include "platform/json/StrictJson.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using StrictJson::JsonDecodeError;
using StrictJson::Value;

namespace {

const std::vector<ChampionshipCourseBlueprint>& catalog() { return FairwayCourseTerrain::championshipCatalog(); }

// Gathers the names into a sorted set, so a comparison shows a missing or an extra key whatever
// order the object holds them in.
std::set<std::string> keysOf(const Value& object) {
    std::set<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.insert(it.key());
    return keys;
}

}  // namespace

TEST(CourseTheme, RawValuesAreTheDisplayTextsAndRoundTrip) {
    struct Case { CourseTheme theme; const char* raw; CourseThemeColor skyTop; CourseThemeColor sun; };
    const Case cases[] = {
        {CourseTheme::coastalCliff, "Coastal Cliff", {0.14f, 0.36f, 0.68f}, {1.0f, 0.88f, 0.68f}},
        {CourseTheme::desertCanyon, "Desert Canyon", {0.28f, 0.24f, 0.48f}, {1.0f, 0.72f, 0.42f}},
        {CourseTheme::highlandLinks, "Highland Links", {0.26f, 0.38f, 0.52f}, {0.92f, 0.94f, 0.98f}},
        {CourseTheme::pineParkland, "Pine Parkland", {0.16f, 0.42f, 0.76f}, {1.0f, 0.96f, 0.88f}},
        {CourseTheme::neonNight, "Neon Night Range", {0.02f, 0.04f, 0.11f}, {0.32f, 0.88f, 1.0f}},
    };
    // Stops here on a count mismatch, because the loop indexes allCases by position in this table.
    ASSERT_EQ(CourseThemes::allCases.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(CourseThemes::allCases[i], c.theme);
        EXPECT_EQ(CourseThemes::rawValue(c.theme), c.raw);
        EXPECT_EQ(CourseThemes::fromRawValue(c.raw), c.theme);
        EXPECT_EQ(CourseThemes::skyTop(c.theme), c.skyTop);
        EXPECT_EQ(CourseThemes::sunColor(c.theme), c.sun);
    }
    EXPECT_EQ(CourseThemes::skyHorizon(CourseTheme::desertCanyon), (CourseThemeColor{0.95f, 0.52f, 0.28f}));
    // Near misses: the enumerator's name, the wrong case, the text without its last word, and
    // nothing at all. Matching is exact.
    for (const char* bad : {"neonNight", "coastal cliff", "Neon Night", ""}) {
        EXPECT_FALSE(CourseThemes::fromRawValue(bad)) << bad;
    }
}

TEST(ChampionshipCatalog, HasTheSixHolesInOrder) {
    struct Row { const char* id; int par; int yardage; CourseTheme theme; float length; float greenZ; bool ocean; size_t bunkers; double wind; };
    const Row rows[] = {
        {"pebble-cliff-7", 4, 368, CourseTheme::coastalCliff, 336, -332, true, 3, 8.5},
        {"cypress-ocean-16", 3, 194, CourseTheme::coastalCliff, 177, -175, true, 2, 11.0},
        {"red-rock-canyon-12", 5, 512, CourseTheme::desertCanyon, 468, -464, false, 2, 6.0},
        {"st-andrews-dunes-14", 4, 396, CourseTheme::highlandLinks, 362, -358, false, 2, 14.5},
        {"augusta-pine-13", 4, 382, CourseTheme::pineParkland, 349, -345, false, 2, 5.5},
        {"neon-night-range", 4, 340, CourseTheme::neonNight, 310, -260, false, 2, 2.0},
    };
    ASSERT_EQ(catalog().size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        const ChampionshipCourseBlueprint& b = catalog()[i];
        SCOPED_TRACE(b.id);
        EXPECT_EQ(b.id, rows[i].id);
        EXPECT_EQ(b.par, rows[i].par);
        EXPECT_EQ(b.yardage, rows[i].yardage);
        EXPECT_EQ(b.theme, rows[i].theme);
        EXPECT_EQ(b.holeLengthMeters, rows[i].length);
        EXPECT_EQ(b.greenCenterZ, rows[i].greenZ);
        EXPECT_EQ(b.oceanRightEdgeX.has_value(), rows[i].ocean);
        EXPECT_EQ(b.bunkers.size(), rows[i].bunkers);
        EXPECT_EQ(b.defaultWindMPH, rows[i].wind);
    }
    const ChampionshipCourseBlueprint& pebble = catalog()[0];
    EXPECT_EQ(pebble.name, "Pebble Cliff #7");
    EXPECT_EQ(pebble.location, "Monterey Peninsula");
    // Comparing the optional itself makes an empty one a plain test failure, where dereferencing
    // it would be undefined.
    EXPECT_EQ(pebble.oceanRightEdgeX, 30.0f);
    EXPECT_EQ(pebble.bunkers[1], (CourseBunkerSpec{10, -315, 8, 6.5f}));
    // Id and name are separate data: this hole's id begins with st-andrews-dunes, so neither can
    // be derived from the other.
    EXPECT_EQ(catalog()[3].name, "Highland Links #14");
}

TEST(BlueprintJson, WritesEveryFieldAndTheOceanEdgeOnlyWhenPresent) {
    const std::set<std::string> allKeys = {"id", "name", "location", "par", "yardage", "theme", "holeLengthMeters",
                                           "fairwayWidthMeters", "doglegCurveMeters", "oceanRightEdgeX", "greenCenterX",
                                           "greenCenterZ", "greenRadiusMeters", "bunkers", "defaultWindMPH", "defaultStimp"};
    Value pebble = catalog()[0].toJson();
    EXPECT_EQ(keysOf(pebble), allKeys);
    EXPECT_EQ(pebble["oceanRightEdgeX"], 30);
    // Par has to be written as a JSON integer, as decoding refuses a fractional par such as 3.5.
    EXPECT_TRUE(pebble["par"].is_number_integer());
    EXPECT_EQ(pebble["greenRadiusMeters"], 16.5);
    EXPECT_EQ(pebble["bunkers"][0], StrictJson::parseOrThrow(R"({"centerX":-22,"centerZ":-215,"radiusX":7.5,"radiusZ":12})"));

    Value redRock = catalog()[2].toJson();
    std::set<std::string> withoutOcean = allKeys;
    withoutOcean.erase("oceanRightEdgeX");
    EXPECT_EQ(keysOf(redRock), withoutOcean);

    EXPECT_EQ(catalog()[5].toJson()["theme"], "Neon Night Range");
}

TEST(BlueprintJson, DecodesWhatItEncodesKeepingBunkerOrder) {
    for (const ChampionshipCourseBlueprint& b : catalog()) {
        SCOPED_TRACE(b.id);
        // Goes through text and not just a Value, so fractions such as a 7.5 m radius must survive
        // printing and parsing for the blueprints to compare equal.
        const std::string text = b.exportText();
        EXPECT_EQ(ChampionshipCourseBlueprint::fromJson(StrictJson::parseOrThrow(text)), b);
    }
}

TEST(BlueprintJson, ExportIsPrettyWithSortedKeys) {
    const std::string text = catalog()[0].exportText();
    // rfind with position 0 can match only at the start, so this checks the prefix. The two-space
    // indent shows the layout, and bunkers as the first key shows the sorting.
    EXPECT_EQ(text.rfind("{\n  \"bunkers\": [", 0), 0u) << text.substr(0, 40);
    EXPECT_LT(text.find("\"defaultStimp\""), text.find("\"defaultWindMPH\""));
    EXPECT_LT(text.find("\"theme\""), text.find("\"yardage\""));
    EXPECT_NE(text.find("\"centerX\": -22"), std::string::npos);
}

TEST(BlueprintJson, DecodingRejectsMissingKeysWrongTypesAndUnknownThemes) {
    // The second hole has an ocean edge, so its object holds the one optional key along with the
    // required ones.
    const Value good = catalog()[1].toJson();
    for (auto it = good.begin(); it != good.end(); ++it) {
        // A fresh copy for each key keeps the damage to that key and leaves the iterator over good
        // valid.
        Value v = good;
        v.erase(it.key());
        if (it.key() == "oceanRightEdgeX") {
            EXPECT_FALSE(ChampionshipCourseBlueprint::fromJson(v).oceanRightEdgeX);
        } else {
            EXPECT_THROW(ChampionshipCourseBlueprint::fromJson(v), JsonDecodeError) << "without " << it.key();
        }
    }
    struct Case { const char* key; Value value; };
    // Nothing is converted or repaired: quoted numbers stay text, an object is no bunker list, and
    // one bunker lacking radiusZ fails the whole blueprint.
    const Case bad[] = {
        {"theme", "neonNight"},
        {"theme", "Coastal cliff"},
        {"par", 3.5},
        {"yardage", "194"},
        {"holeLengthMeters", "177"},
        {"bunkers", Value::object()},
        {"bunkers", StrictJson::parseOrThrow(R"([{"centerX":1,"centerZ":2,"radiusX":3}])")},
    };
    for (const Case& c : bad) {
        Value v = good;
        v[c.key] = c.value;
        EXPECT_THROW(ChampionshipCourseBlueprint::fromJson(v), JsonDecodeError) << c.key << " = " << c.value.dump();
    }
    Value nullOcean = good;
    // An explicit null counts as an absent key.
    nullOcean["oceanRightEdgeX"] = nullptr;
    EXPECT_FALSE(ChampionshipCourseBlueprint::fromJson(nullOcean).oceanRightEdgeX);
    Value extra = good;
    // Unknown keys are ignored, so the result still equals the original hole.
    extra["teeX"] = 5;
    EXPECT_EQ(ChampionshipCourseBlueprint::fromJson(extra), catalog()[1]);
}
