/*
 * Checks SimVec3 arithmetic with exact comparisons, then its JSON form in both directions. Round
 * trips pass through toJson, dumpCompact, parseOrThrow and fromJson, so they also cover how
 * numbers are printed and read back.
 */
#include "KestruneSimCore/SimVec3.h"
#include "platform/json/StrictJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using StrictJson::JsonDecodeError;
using StrictJson::JsonEncodeError;
using StrictJson::parseOrThrow;

TEST(SimVec3, ArithmeticAndLength) {
    const SimVec3 a{1.0, 2.0, 3.0};
    const SimVec3 b{0.5, -4.0, 10.0};
    EXPECT_EQ(a + b, (SimVec3{1.5, -2.0, 13.0}));
    EXPECT_EQ(a - b, (SimVec3{0.5, 6.0, -7.0}));
    EXPECT_EQ(a * -2.0, (SimVec3{-2.0, -4.0, -6.0}));
    EXPECT_EQ((SimVec3{3.0, 4.0, 12.0}).length(), 13.0);
    EXPECT_EQ(SimVec3::zero.length(), 0.0);
    EXPECT_NE(a, (SimVec3{1.0, 2.0, 3.5}));
}

TEST(SimVec3, ZeroEncodesAllThreeKeys) {
    // Both sides are compared as parsed JSON, so 0 and 0.0 count as equal here.
    EXPECT_EQ(nlohmann::json::parse(StrictJson::dumpCompact(SimVec3::zero.toJson())),
              nlohmann::json::parse(R"({"x":0,"y":0,"z":0})"));
}

TEST(SimVec3, JsonRoundTripKeepsEveryBit) {
    // Printing a fixed number of decimals would turn 1e-300 into 0, so the text needs enough
    // digits to restore each double exactly.
    const SimVec3 v{0.1, -123456.789, 1e-300};
    EXPECT_EQ(SimVec3::fromJson(parseOrThrow(StrictJson::dumpCompact(v.toJson()))), v);
}

TEST(SimVec3, DecodeRejectsMissingNullOrWrongTypedKeys) {
    for (const char* text : {R"({"x":1,"y":2})", R"({"x":1,"y":2,"z":null})", R"({"x":1,"y":"2","z":3})",
                             R"([1,2,3])", R"({"x":true,"y":2,"z":3})"}) {
        EXPECT_THROW(SimVec3::fromJson(parseOrThrow(text)), JsonDecodeError) << text;
    }
    // Keys are matched by name: reversed order is fine and the extra w is ignored.
    EXPECT_EQ(SimVec3::fromJson(parseOrThrow(R"({"z":3,"y":2,"x":1,"w":9})")), (SimVec3{1, 2, 3}));
}

TEST(SimVec3, EncodeRefusesNonFinite) {
    EXPECT_THROW((SimVec3{std::numeric_limits<double>::quiet_NaN(), 0, 0}).toJson(), JsonEncodeError);
    EXPECT_THROW((SimVec3{0, std::numeric_limits<double>::infinity(), 0}).toJson(), JsonEncodeError);
}
