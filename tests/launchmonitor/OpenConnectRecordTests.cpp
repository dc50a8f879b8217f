/*
 * Pins the JSON wire form of the shot packet and of the reply packet. Most tests splice a fragment
 * onto a fixed valid header, decode the text and look at the result; the others fill a packet,
 * encode it and compare the text or the decoded copy. The two directions report failure
 * differently: decode gives an empty result, encode throws. Absent optional fields matter
 * throughout, since they must stay distinct from zero or false and leave no key behind.
 */
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

#include "KestruneLaunchMonitorIO/OpenConnectResponsePacket.h"
#include "KestruneLaunchMonitorIO/OpenConnectShotPacket.h"
#include "platform/json/StrictJson.h"

namespace {

// Kept without braces so that message() can add further keys before closing the object. Note the
// lower-case v in APIversion: key matching is case-sensitive, and the table below has a case for
// the other spelling.
const std::string kHeader = R"("DeviceID":"R10","Units":"Yards","ShotNumber":7,"APIversion":"1")";

// The argument has to be empty or start with a comma, because it is pasted straight after the last
// header value.
std::string message(const std::string& rest) { return "{" + kHeader + rest + "}"; }

// The numbers a ball needs, without the optional ones. Some are written as whole numbers, so
// decoding them into doubles is covered too.
const std::string kBall = R"("Speed":150.5,"SpinAxis":-2,"TotalSpin":3000,"HLA":1.5,"VLA":12)";

// Fills all the optional parts, so the round trip and key order tests meet each key. The shot
// number is negative to show that the sign survives.
OpenConnectShotPacket fullPacket() {
    OpenConnectShotPacket p;
    p.DeviceID = "Mevo+";
    p.Units = "Yards";
    p.ShotNumber = -42;
    p.APIversion = "1";
    OpenConnectBallData b;
    b.Speed = 160.25;
    b.SpinAxis = -3.5;
    b.TotalSpin = 2750;
    b.BackSpin = 2700;
    b.SideSpin = -150.5;
    b.HLA = 0.75;
    b.VLA = 11.5;
    b.CarryDistance = 265.1;
    p.BallData = b;
    // The constructor sets four of the ten club values; the six assignments after it supply the
    // rest.
    OpenConnectClubData c(110.0, 2.5, -0.25, 1.0);
    c.Lie = 1.5;
    c.Loft = 10.5;
    c.SpeedAtImpact = 109.0;
    c.VerticalFaceImpact = 0.1;
    c.HorizontalFaceImpact = -0.2;
    c.ClosureRate = 2500;
    p.ClubData = c;
    p.ShotDataOptions = OpenConnectShotOptions(true, true, true, false, false);
    return p;
}

TEST(OpenConnectShotPacket, DecodesHeaderOnlyMessageWithNoNestedData) {
    auto p = OpenConnectShotPacket::decode(message(""));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->DeviceID, "R10");
    EXPECT_EQ(p->Units, "Yards");
    EXPECT_EQ(p->ShotNumber, 7);
    EXPECT_EQ(p->APIversion, "1");
    EXPECT_FALSE(p->BallData);
    EXPECT_FALSE(p->ClubData);
    EXPECT_FALSE(p->ShotDataOptions);
    EXPECT_FALSE(p->isHeartBeat());
}

TEST(OpenConnectShotPacket, DecodesBallDataWithAbsentOptionals) {
    // BackSpin is an explicit null while SideSpin and CarryDistance are missing altogether; all
    // three must come out as absent.
    auto p = OpenConnectShotPacket::decode(message(R"(,"BallData":{)" + kBall + R"(,"BackSpin":null})"));
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->BallData);
    EXPECT_EQ(p->BallData->Speed, 150.5);
    EXPECT_EQ(p->BallData->SpinAxis, -2.0);
    EXPECT_EQ(p->BallData->TotalSpin, 3000.0);
    EXPECT_EQ(p->BallData->HLA, 1.5);
    EXPECT_EQ(p->BallData->VLA, 12.0);
    EXPECT_FALSE(p->BallData->BackSpin);
    EXPECT_FALSE(p->BallData->SideSpin);
    EXPECT_FALSE(p->BallData->CarryDistance);
}

struct DecodeCase {
    const char* name;
    std::string text;
    bool decodes;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DecodeCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class ShotPacketDecodeTable : public ::testing::TestWithParam<DecodeCase> {};

// Checks just whether a packet came back: one bad nested value must make the entire decode fail
// instead of yielding a partly filled packet.
TEST_P(ShotPacketDecodeTable, DecodesOrFailsAsAWhole) {
    EXPECT_EQ(OpenConnectShotPacket::decode(GetParam().text).has_value(), GetParam().decodes) << GetParam().text;
}

// Cases that differ by little but decode differently. A null BallData counts as absent, yet a null
// Speed inside it fails. ShotNumber 7.0 is accepted as 7, while 7.5 is refused, and so is
// 9223372036854775808, one more than the int64 maximum. 1e400 is beyond the range of a double,
// whose largest value is about 1.8e308. Truncated keeps 30 characters, which ends inside the Units
// string. The names become test names, so they must be unique and contain no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Messages, ShotPacketDecodeTable,
    ::testing::Values(
        DecodeCase{"BallDataNull", message(R"(,"BallData":null)"), true},
        DecodeCase{"UnknownKeysIgnoredAtEveryLevel",
                   message(R"(,"Extra":[1,2],"BallData":{)" + kBall + R"(,"Whatever":"x"},"ClubData":{"Foo":1})"),
                   true},
        DecodeCase{"ShotNumberAsWholeFloat", R"({"DeviceID":"a","Units":"b","ShotNumber":7.0,"APIversion":"1"})",
                   true},
        DecodeCase{"BallDataWithoutHLA",
                   message(R"(,"BallData":{"Speed":150,"SpinAxis":0,"TotalSpin":3000,"VLA":12})"), false},
        DecodeCase{"BallDataRequiredNull",
                   message(R"(,"BallData":{"Speed":null,"SpinAxis":0,"TotalSpin":3000,"HLA":0,"VLA":12})"), false},
        DecodeCase{"BallKeysInWrongCase",
                   message(R"(,"BallData":{"speed":150,"spinaxis":0,"totalspin":3000,"hla":0,"vla":12})"), false},
        DecodeCase{"ShotNumberAsText", R"({"DeviceID":"a","Units":"b","ShotNumber":"7","APIversion":"1"})", false},
        DecodeCase{"ShotNumberFractional", R"({"DeviceID":"a","Units":"b","ShotNumber":7.5,"APIversion":"1"})",
                   false},
        DecodeCase{"ShotNumberBeyondInt64",
                   R"({"DeviceID":"a","Units":"b","ShotNumber":9223372036854775808,"APIversion":"1"})", false},
        DecodeCase{"MissingDeviceID", R"({"Units":"b","ShotNumber":7,"APIversion":"1"})", false},
        DecodeCase{"NullRequiredKey", R"({"DeviceID":null,"Units":"b","ShotNumber":7,"APIversion":"1"})", false},
        DecodeCase{"ApiVersionKeyInOtherCase", R"({"DeviceID":"a","Units":"b","ShotNumber":7,"APIVersion":"1"})",
                   false},
        DecodeCase{"ApiVersionAsNumber", R"({"DeviceID":"a","Units":"b","ShotNumber":7,"APIversion":1})", false},
        DecodeCase{"SpeedAsText", message(R"(,"BallData":{"Speed":"150","SpinAxis":0,"TotalSpin":3000,"HLA":0,"VLA":12})"),
                   false},
        DecodeCase{"NumberOverflowsDouble",
                   message(R"(,"BallData":{"Speed":1e400,"SpinAxis":0,"TotalSpin":3000,"HLA":0,"VLA":12})"), false},
        DecodeCase{"FlagAsNumber", message(R"(,"ShotDataOptions":{"IsHeartBeat":1})"), false},
        DecodeCase{"FlagAsText", message(R"(,"ShotDataOptions":{"IsHeartBeat":"true"})"), false},
        DecodeCase{"ClubSpeedAsBool", message(R"(,"ClubData":{"Speed":true})"), false},
        DecodeCase{"BallDataAsArray", message(R"(,"BallData":[])"), false},
        DecodeCase{"TopLevelArray", "[" + message("") + "]", false},
        DecodeCase{"TrailingGarbage", message("") + "x", false},
        DecodeCase{"TwoMessages", message("") + message(""), false},
        DecodeCase{"Truncated", message("").substr(0, 30), false},
        DecodeCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpenConnectShotPacket, HeartBeatOnlyWhenFlagPresentAndTrue) {
    struct Case {
        const char* options;
        bool heartbeat;
    };
    // The type is spelled out on each element because a range-for cannot deduce it from nested
    // braces. Null, an empty options object and no options at all count as not a heartbeat, and
    // the packet still decodes.
    for (const Case& c : {Case{R"(,"ShotDataOptions":{"IsHeartBeat":true})", true},
                          Case{R"(,"ShotDataOptions":{"IsHeartBeat":false})", false},
                          Case{R"(,"ShotDataOptions":{"IsHeartBeat":null})", false},
                          Case{R"(,"ShotDataOptions":{})", false}, Case{"", false}}) {
        auto p = OpenConnectShotPacket::decode(message(c.options));
        ASSERT_TRUE(p) << c.options;
        EXPECT_EQ(p->isHeartBeat(), c.heartbeat) << c.options;
    }
}

TEST(OpenConnectShotPacket, EncodesCompactWithAbsentOptionalsLeftOut) {
    OpenConnectShotPacket p;
    p.DeviceID = "R10";
    p.Units = "Yards";
    p.ShotNumber = 3;
    p.APIversion = "1";
    // With one argument the club holds just its speed; the other nine values stay absent and must
    // not show up as keys.
    p.ClubData = OpenConnectClubData(95.5);
    EXPECT_EQ(p.encode(),
              R"({"DeviceID":"R10","Units":"Yards","ShotNumber":3,"APIversion":"1","ClubData":{"Speed":95.5}})");

    OpenConnectBallData b;
    b.Speed = 150;
    b.BackSpin = 2900;
    p.BallData = b;
    p.ClubData.reset();
    p.ShotDataOptions = OpenConnectShotOptions{};
    auto json = StrictJson::parseOrThrow(p.encode());
    // Required numbers that were never set are written as 0.0, whereas the unset SideSpin and
    // CarryDistance leave no key. Comparing parsed values keeps this check independent of number
    // formatting.
    EXPECT_EQ(json["BallData"], StrictJson::parseOrThrow(
                                    R"({"Speed":150.0,"SpinAxis":0.0,"TotalSpin":0.0,"BackSpin":2900.0,"HLA":0.0,"VLA":0.0})"));
    // Options that exist but hold no flags are written as an empty object; the key disappears when
    // the options themselves are absent, as ClubData does after the reset.
    EXPECT_EQ(json["ShotDataOptions"], StrictJson::Value::object());
    EXPECT_FALSE(json.contains("ClubData"));
}

TEST(OpenConnectShotPacket, RoundTripsEveryField) {
    OpenConnectShotPacket p = fullPacket();
    std::string text = p.encode();
    // No value in fullPacket() contains a newline or a colon followed by a space, so finding
    // either would mean the encoder had added formatting.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find(": "), std::string::npos);
    auto back = OpenConnectShotPacket::decode(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);

    // Equality sees every field, present or absent.
    OpenConnectShotPacket other = p;
    // Drops one optional deep inside the copy, so equality has to look into the nested records and
    // tell absent from present.
    other.ClubData->ClosureRate.reset();
    EXPECT_NE(other, p);
    other = p;
    other.ShotDataOptions->IsHeartBeat = true;
    EXPECT_NE(other, p);
}

// Relies on the parser keeping keys in the order of the text. Sorted keys would put APIversion
// ahead of DeviceID.
TEST(OpenConnectShotPacket, EncodesKeysInDeclarationOrder) {
    auto json = StrictJson::parseOrThrow(fullPacket().encode());
    std::string keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys += it.key() + ",";
    EXPECT_EQ(keys, "DeviceID,Units,ShotNumber,APIversion,BallData,ClubData,ShotDataOptions,");
    keys.clear();
    // Lie and Loft are expected before Path although fullPacket() assigns them after the
    // constructor ran, so the order comes from the encoder and not from the order of assignment.
    for (auto it = json["ClubData"].begin(); it != json["ClubData"].end(); ++it) keys += it.key() + ",";
    EXPECT_EQ(keys,
              "Speed,AngleOfAttack,FaceToTarget,Lie,Loft,Path,SpeedAtImpact,VerticalFaceImpact,"
              "HorizontalFaceImpact,ClosureRate,");
}

TEST(OpenConnectShotPacket, EncodingRefusesNonFiniteNumbers) {
    OpenConnectShotPacket p = fullPacket();
    // JSON has no notation for NaN, so encoding must throw and not write a null or a made-up
    // number.
    p.BallData->Speed = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(p.encode(), StrictJson::JsonEncodeError);
}

TEST(OpenConnectShotOptions, FlagConstructorStoresAllFivePresent) {
    // Alternating values make a swap of two neighbouring arguments visible. An absent flag would
    // not equal false, so these checks also prove presence, and the size check shows that false
    // flags are still written.
    OpenConnectShotOptions o(false, true, false, true, false);
    EXPECT_EQ(o.ContainsBallData, false);
    EXPECT_EQ(o.ContainsClubData, true);
    EXPECT_EQ(o.LaunchMonitorIsReady, false);
    EXPECT_EQ(o.LaunchMonitorBallDetected, true);
    EXPECT_EQ(o.IsHeartBeat, false);
    EXPECT_EQ(o.toJson().size(), 5u);
}

TEST(OpenConnectResponsePacket, EncodesTheServerReplyCompactly) {
    OpenConnectResponsePacket r;
    r.Code = 200;
    r.Message = "Duneloft Pro received shot";
    // Handed is left alone here, so the "RH" in the expected text comes from the default.
    r.Player.Club = "DR";
    EXPECT_EQ(r.encode(), R"({"Code":200,"Message":"Duneloft Pro received shot","Player":{"Handed":"RH","Club":"DR"}})");

    auto back = OpenConnectResponsePacket::decode(r.encode());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Code, 200);
    EXPECT_EQ(back->Message, r.Message);
    EXPECT_EQ(back->Player.Handed, "RH");
    EXPECT_EQ(back->Player.Club, "DR");
}

TEST(OpenConnectResponsePacket, DecodeFailsOnMissingOrMistypedKeys) {
    // In turn: no Player, a fractional Code, a Player without Club, and a Code given as text.
    for (const char* text : {R"({"Code":200,"Message":"m"})", R"({"Code":200.5,"Message":"m","Player":{"Handed":"RH","Club":"DR"}})",
                             R"({"Code":200,"Message":"m","Player":{"Handed":"RH"}})",
                             R"({"Code":"200","Message":"m","Player":{"Handed":"RH","Club":"DR"}})"}) {
        EXPECT_FALSE(OpenConnectResponsePacket::decode(text)) << text;
    }
    // Key order does not matter and the unknown key x is ignored.
    EXPECT_TRUE(OpenConnectResponsePacket::decode(R"({"Player":{"Club":"7I","Handed":"LH","x":1},"Message":"m","Code":404})"));
}

}  // namespace
