#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "KestruneLaunchMonitorIO/OpenConnectTCPServer.h"

namespace {

const std::string kBall = R"("BallData":{"Speed":150.0,"SpinAxis":1.0,"TotalSpin":3000,"HLA":0.5,"VLA":12.0})";

struct DecodeCase {
    const char* name;
    std::string json;
    std::optional<std::string> units;       // expected Units, nullopt when decoding must fail
    std::optional<std::string> apiVersion;  // expected APIversion
};

TEST(OpenConnectDecodeMessage, AcceptsTheConnectorVariantsAndStaysStrictOtherwise) {
    const std::vector<DecodeCase> cases = {
        {"complete message", R"({"DeviceID":"D","Units":"Meters","ShotNumber":1,"APIversion":"1",)" + kBall + "}",
         "Meters", "1"},
        {"Units missing reads as Yards", R"({"DeviceID":"D","ShotNumber":1,"APIversion":"1"})", "Yards", "1"},
        {"Units null reads as Yards", R"({"DeviceID":"D","Units":null,"ShotNumber":1,"APIversion":"1"})", "Yards",
         "1"},
        {"APIVersion stands in", R"({"DeviceID":"D","Units":"Yards","ShotNumber":1,"APIVersion":"2"})", "Yards", "2"},
        {"APIversion wins over APIVersion",
         R"({"DeviceID":"D","Units":"Yards","ShotNumber":1,"APIversion":"1","APIVersion":"2"})", "Yards", "1"},
        {"both variants at once", R"({"DeviceID":"D","ShotNumber":3,"APIVersion":"1",)" + kBall + "}", "Yards", "1"},
        {"APIVersion of the wrong type", R"({"DeviceID":"D","Units":"Yards","ShotNumber":1,"APIVersion":1})",
         std::nullopt, std::nullopt},
        {"no version key at all", R"({"DeviceID":"D","Units":"Yards","ShotNumber":1})", std::nullopt, std::nullopt},
        {"Units of the wrong type", R"({"DeviceID":"D","Units":5,"ShotNumber":1,"APIversion":"1"})", std::nullopt,
         std::nullopt},
        {"ShotNumber as text", R"({"DeviceID":"D","Units":"Yards","ShotNumber":"7","APIversion":"1"})", std::nullopt,
         std::nullopt},
        {"DeviceID missing", R"({"Units":"Yards","ShotNumber":1,"APIversion":"1"})", std::nullopt, std::nullopt},
        {"ball data without HLA",
         R"({"DeviceID":"D","ShotNumber":1,"APIVersion":"1","BallData":{"Speed":1,"SpinAxis":1,"TotalSpin":1,"VLA":1}})",
         std::nullopt, std::nullopt},
        {"an array", "[1,2]", std::nullopt, std::nullopt},
        {"a bare number", "42", std::nullopt, std::nullopt},
        {"malformed", R"({"DeviceID":"D",)", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto packet = OpenConnectTCPServer::decodeMessage(c.json);
        ASSERT_EQ(packet.has_value(), c.units.has_value());
        if (!packet) continue;
        EXPECT_EQ(packet->Units, *c.units);
        EXPECT_EQ(packet->APIversion, *c.apiVersion);
        EXPECT_EQ(packet->DeviceID, "D");
    }
}

TEST(OpenConnectDecodeMessage, OptionsSayingARecordIsMissingLeaveItOut) {
    const std::string head = R"({"DeviceID":"D","ShotNumber":1,"APIversion":"1",)" + kBall + R"(,"ClubData":{"Speed":90})";
    struct Case {
        const char* options;
        bool ball;
        bool club;
    };
    for (const Case& c : {Case{"", true, true}, Case{R"(,"ShotDataOptions":{})", true, true},
                          Case{R"(,"ShotDataOptions":{"ContainsBallData":true,"ContainsClubData":true})", true, true},
                          Case{R"(,"ShotDataOptions":{"ContainsBallData":false})", false, true},
                          Case{R"(,"ShotDataOptions":{"ContainsClubData":false})", true, false},
                          Case{R"(,"ShotDataOptions":{"ContainsBallData":null,"ContainsClubData":null})", true, true}}) {
        SCOPED_TRACE(c.options);
        auto packet = OpenConnectTCPServer::decodeMessage(head + c.options + "}");
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->BallData.has_value(), c.ball);
        EXPECT_EQ(packet->ClubData.has_value(), c.club);
    }
    // The decoding rules still hold for a record the options disown.
    EXPECT_FALSE(OpenConnectTCPServer::decodeMessage(
        R"({"DeviceID":"D","ShotNumber":1,"APIversion":"1","BallData":{"Speed":"0"},)"
        R"("ShotDataOptions":{"ContainsBallData":false}})"));
}

TEST(OpenConnectDecodeMessage, SaysWhyAMessageIsRefused) {
    for (const auto& [json, reason] : std::vector<std::pair<std::string, std::string>>{
             {"[1,2]", "not a JSON object"},
             {R"({"DeviceID":"D",)", "not valid JSON"},
             {R"({"DeviceID":"D","ShotNumber":1.5,"APIversion":"1"})", "ShotNumber: expected an integer"},
             {R"({"DeviceID":"D","ShotNumber":1,"APIversion":"1","BallData":{"Speed":1,"SpinAxis":null}})",
              "BallData.SpinAxis: required key is null"},
             {R"({"DeviceID":"D","ShotNumber":1,"APIversion":"1","ShotDataOptions":{"IsHeartBeat":1}})",
              "ShotDataOptions.IsHeartBeat: expected true or false"},
         }) {
        std::string got;
        EXPECT_FALSE(OpenConnectTCPServer::decodeMessage(json, got));
        EXPECT_EQ(got, reason) << json;
    }
}

TEST(OpenConnectDecodeMessage, TheRecordsOwnDecodingKeepsItsRequiredKeys) {
    EXPECT_FALSE(OpenConnectShotPacket::decode(R"({"DeviceID":"D","ShotNumber":1,"APIversion":"1"})"));
    EXPECT_FALSE(OpenConnectShotPacket::decode(R"({"DeviceID":"D","Units":"Yards","ShotNumber":1,"APIVersion":"1"})"));
}

}  // namespace
