/*
 * Checks how JSON shot messages are accepted or refused along paths that must agree. The server's
 * decodeMessage forgives a few known variations, while the record's own decoding stays strict.
 * OpenConnectMessageCheck reaches its verdict without building a packet: decodes() is held against
 * the strict records, and textDecodes() and plainlyLacksDeviceID() against decodeMessage. The
 * tests are tables of messages, so a change to a decoding rule usually touches several of them.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "KestruneLaunchMonitorIO/OpenConnectMessageCheck.h"
#include "KestruneLaunchMonitorIO/OpenConnectTCPServer.h"
#include "platform/json/StrictJson.h"

namespace {

// A key with its object but no outer braces or commas, so that it can be spliced into a larger
// message.
const std::string kBall = R"("BallData":{"Speed":150.0,"SpinAxis":1.0,"TotalSpin":3000,"HLA":0.5,"VLA":12.0})";

// units alone decides whether a row must decode. apiVersion is read only after a packet came back,
// so it has to be set whenever units is.
struct DecodeCase {
    const char* name;
    std::string json;
    std::optional<std::string> units;       // expected Units, nullopt when decoding must fail
    std::optional<std::string> apiVersion;  // expected APIversion
};

// Two things are forgiven: Units may be missing or null, and APIVersion may replace APIversion.
// Forgiving an absent value does not extend to a wrong one, so Units 5 is refused and not read as
// Yards, and a numeric APIVersion is refused too.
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
        // ASSERT ends the test on a mismatch, so the code below never dereferences an empty units.
        ASSERT_EQ(packet.has_value(), c.units.has_value());
        if (!packet) continue;
        EXPECT_EQ(packet->Units, *c.units);
        EXPECT_EQ(packet->APIversion, *c.apiVersion);
        EXPECT_EQ(packet->DeviceID, "D");
    }
}

TEST(OpenConnectDecodeMessage, OptionsSayingARecordIsMissingLeaveItOut) {
    // The text is left without its closing brace; each case appends its options and then the
    // brace. An empty options string therefore gives a message with no ShotDataOptions at all.
    const std::string head = R"({"DeviceID":"D","ShotNumber":1,"APIversion":"1",)" + kBall + R"(,"ClubData":{"Speed":90})";
    struct Case {
        const char* options;
        bool ball;
        bool club;
    };
    // Only an explicit false drops a record. Missing options, an empty object, true and null all
    // keep it, and each flag acts on its own record alone: ContainsBallData false still leaves
    // ClubData in the packet.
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
    // Faults of the whole message are described without a key; the others start with the dotted
    // path to the key. Reading stops at the first fault: in the BallData row Speed is fine, so the
    // null SpinAxis is named although HLA is missing as well.
    for (const auto& [json, reason] : std::vector<std::pair<std::string, std::string>>{
             {"[1,2]", "not a JSON object"},
             {R"({"DeviceID":"D",)", "not valid JSON"},
             {R"({"DeviceID":"D","ShotNumber":1.5,"APIversion":"1"})", "ShotNumber: expected an integer"},
             {R"({"DeviceID":"D","ShotNumber":1,"APIversion":"1","BallData":{"Speed":1,"SpinAxis":null}})",
              "BallData.SpinAxis: required key is null"},
             {R"({"DeviceID":"D","ShotNumber":1,"APIversion":"1","ShotDataOptions":{"IsHeartBeat":1}})",
              "ShotDataOptions.IsHeartBeat: expected true or false"},
         }) {
        // A fresh string for each row, so that a reason left by an earlier row cannot pass for
        // this one's.
        std::string got;
        EXPECT_FALSE(OpenConnectTCPServer::decodeMessage(json, got));
        EXPECT_EQ(got, reason) << json;
    }
}

// The server accepts messages of both these shapes, the first without Units and the second with
// the APIVersion spelling. The leniency must stay in decodeMessage: moved into the record, it
// would make these two decode. Failure shows here as an empty result, not as an exception.
TEST(OpenConnectDecodeMessage, TheRecordsOwnDecodingKeepsItsRequiredKeys) {
    EXPECT_FALSE(OpenConnectShotPacket::decode(R"({"DeviceID":"D","ShotNumber":1,"APIversion":"1"})"));
    EXPECT_FALSE(OpenConnectShotPacket::decode(R"({"DeviceID":"D","Units":"Yards","ShotNumber":1,"APIVersion":"1"})"));
}

// The server refuses without exceptions; its check must refuse exactly what the records refuse,
// for the same first reason.
TEST(OpenConnectMessageCheck, RefusesWhatTheRecordsRefuseForTheSameReason) {
    // The four top-level keys the record requires, without braces, so the rows built on it pass or
    // fail by what they append.
    const std::string head = R"("DeviceID":"D","Units":"Yards","ShotNumber":1,"APIversion":"1")";
    // An empty reason means the message decodes. 2.0 counts as an integer and negative numbers are
    // allowed, but 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold,
    // and 1e19 is larger still. In the last row the bad options and the empty BallData come first
    // in the text, yet ShotNumber is named: the order is that of the record's keys, not of the
    // message.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{}", "DeviceID: required key missing"},
        {R"({"DeviceID":null})", "DeviceID: required key is null"},
        {R"({"DeviceID":7})", "DeviceID: expected a string"},
        {R"({"DeviceID":"D"})", "Units: required key missing"},
        {R"({"DeviceID":"D","Units":"Y","ShotNumber":true,"APIversion":"1"})", "ShotNumber: expected an integer"},
        {R"({"DeviceID":"D","Units":"Y","ShotNumber":2.0,"APIversion":"1"})", ""},
        {R"({"DeviceID":"D","Units":"Y","ShotNumber":-3,"APIversion":"1"})", ""},
        {R"({"DeviceID":"D","Units":"Y","ShotNumber":9223372036854775808,"APIversion":"1"})",
         "ShotNumber: integer out of range"},
        {R"({"DeviceID":"D","Units":"Y","ShotNumber":1e19,"APIversion":"1"})", "ShotNumber: integer out of range"},
        {R"({"DeviceID":"D","Units":"Y","ShotNumber":1,"APIversion":["1"]})", "APIversion: expected a string"},
        {"{" + head + R"(,"BallData":[]})", "BallData: expected an object"},
        {"{" + head + R"(,"BallData":{}})", "BallData.Speed: required key missing"},
        {"{" + head + R"(,"BallData":{"Speed":1,"SpinAxis":1,"TotalSpin":1,"BackSpin":"2","HLA":1,"VLA":1}})",
         "BallData.BackSpin: expected a number"},
        {"{" + head + R"(,"BallData":{"Speed":1,"SpinAxis":1,"TotalSpin":1,"HLA":1,"VLA":1,"CarryDistance":null}})",
         ""},
        {"{" + head + R"(,"BallData":{"Speed":1,"SpinAxis":1,"TotalSpin":1,"VLA":1,"HLA":null}})",
         "BallData.HLA: required key is null"},
        {"{" + head + R"(,"ClubData":{"Speed":1,"ClosureRate":"fast"}})", "ClubData.ClosureRate: expected a number"},
        {"{" + head + R"(,"ClubData":7})", "ClubData: expected an object"},
        {"{" + head + R"(,"ShotDataOptions":{"ContainsBallData":0}})",
         "ShotDataOptions.ContainsBallData: expected true or false"},
        {"{" + head + R"(,"ShotDataOptions":null,"ClubData":null,"BallData":null})", ""},
        // The first fault in the records' reading order is the one named.
        {R"({"ShotDataOptions":{"IsHeartBeat":1},"BallData":{},"DeviceID":"D","Units":"Y","ShotNumber":"1"})",
         "ShotNumber: expected an integer"},
    };
    for (const auto& [json, expected] : cases) {
        SCOPED_TRACE(json);
        // Both sides get the same parsed value, so a disagreement can only lie in their rules and
        // not in the parsing. Each row must therefore be valid JSON even where it is no valid
        // message.
        auto value = StrictJson::parse(json);
        ASSERT_TRUE(value);
        std::string reason;
        const bool passes = OpenConnectMessageCheck::decodes(*value, reason);
        std::string recordReason;
        // The record reports a fault by throwing. Without an exception recordReason stays empty,
        // which is just what the table expects of a message that decodes.
        try {
            (void)OpenConnectShotPacket::fromJson(*value);
        } catch (const StrictJson::JsonDecodeError& e) {
            recordReason = e.what();
            // A leading record name is cut off to match the check's wording:
            // "OpenConnectShotPacket.Units: required key missing" becomes "Units: required key
            // missing". Searching backwards from position 0 matches only at the start, so the name
            // elsewhere in the text is left alone.
            const std::string top = "OpenConnectShotPacket.";
            if (recordReason.rfind(top, 0) == 0) recordReason.erase(0, top.size());
        }
        EXPECT_EQ(recordReason, expected);
        EXPECT_EQ(passes, expected.empty());
        // After a pass the content of reason is not part of the contract, so it is compared only
        // on refusal.
        if (!passes) {
            EXPECT_EQ(reason, expected);
        }
    }
}

TEST(OpenConnectMessageCheck, RefusesUnparsedOnlyWhatCannotHoldADeviceID) {
    struct Case {
        std::string json;
        bool refusedUnparsed;
    };
    // The answer may be true only when the key is certainly absent. A needless false costs one
    // parse, but a wrong true would turn away a message that decodes. So false is also right for a
    // DeviceID of the wrong type, which the full decoding refuses later with its own reason.
    for (const auto& c : std::vector<Case>{
             {"{}", true},
             {R"({"ShotNumber":1,"BallData":{"Speed":1}})", true},
             {R"({"DeviceID":7})", false},
             {R"({"a":{"DeviceID":"nested"}})", false},  // present somewhere: parsed to be sure
             {R"({"Device\u0049D":"escaped","Units":"Y","ShotNumber":1,"APIversion":"1"})", false},
             {"{\"Name\":\"caf\xC3\xA9\"}", false},  // the parser may refuse it for its text first
         }) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(OpenConnectMessageCheck::plainlyLacksDeviceID(c.json), c.refusedUnparsed);
        // The shortcut must not be noticeable: where it refuses, full decoding refuses too, and
        // with the reason for a missing DeviceID.
        if (c.refusedUnparsed) {
            std::string reason;
            EXPECT_FALSE(OpenConnectTCPServer::decodeMessage(c.json, reason));
            EXPECT_EQ(reason, "DeviceID: required key missing");
        }
    }
    // The escaped key really is DeviceID.
    auto packet = OpenConnectTCPServer::decodeMessage(
        R"({"Device\u0049D":"escaped","Units":"Y","ShotNumber":1,"APIversion":"1"})");
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->DeviceID, "escaped");
}

// The one-pass check must agree with the server's decoding, defaults and variants included.
TEST(OpenConnectMessageCheck, TheOnePassCheckAgreesWithDecoding) {
    // Units is left out, so the rows built on this text also exercise its default.
    const std::string head = R"("DeviceID":"D","ShotNumber":1,"APIversion":"1")";
    const std::string ball = R"("BallData":{"Speed":1,"SpinAxis":1,"TotalSpin":1,"HLA":1,"VLA":1})";
    // The rows carry no expected result, since only agreement counts. They go where a single pass
    // could stray: repeated keys of different types, known names inside unknown objects, an
    // incomplete UTF-8 sequence, a trailing comma, and numbers at the limits. 18446744073709551615
    // is 2^64 - 1, -9223372036854775808 is the lowest signed 64-bit value, and 1e999 exceeds the
    // range of a double.
    const std::vector<std::string> cases = {
        "{" + head + "}",
        R"({"DeviceID":"D","ShotNumber":1,"APIVersion":"1"})",
        R"({"DeviceID":"D","ShotNumber":1,"APIversion":null,"APIVersion":"1"})",
        R"({"DeviceID":"D","ShotNumber":1,"APIversion":null})",
        R"({"DeviceID":"D","ShotNumber":1,"APIVersion":2})",
        R"({"DeviceID":"D","Units":7,"ShotNumber":1,"APIversion":"1"})",
        R"({"DeviceID":"D","ShotNumber":1e3,"APIversion":"1"})",
        R"({"DeviceID":"D","ShotNumber":1.5,"APIversion":"1"})",
        R"({"DeviceID":"D","ShotNumber":18446744073709551615,"APIversion":"1"})",
        R"({"DeviceID":"D","ShotNumber":-9223372036854775808,"APIversion":"1"})",
        R"({"DeviceID":"D","DeviceID":7,"ShotNumber":1,"APIversion":"1"})",
        R"({"DeviceID":7,"DeviceID":"D","ShotNumber":1,"APIversion":"1"})",
        "{" + head + "," + ball + "}",
        "{" + head + R"(,"BallData":{"Speed":1,"SpinAxis":1,"TotalSpin":1,"HLA":1,"VLA":1e999}})",
        "{" + head + R"(,"BallData":{"Speed":18446744073709551615,"SpinAxis":1,"TotalSpin":1,"HLA":1,"VLA":1}})",
        "{" + head + R"(,"BallData":{"Speed":1,"SpinAxis":1,"TotalSpin":1,"HLA":1,"VLA":[1]}})",
        "{" + head + R"(,"BallData":{"Speed":1,"SpinAxis":1,"TotalSpin":1,"HLA":1}})",
        "{" + head + R"(,"BallData":{"x":{"HLA":1,"VLA":1}},"BallData":null})",
        "{" + head + "," + ball + R"(,"BallData":{}})",
        "{" + head + R"(,"BallData":"none"})",
        "{" + head + R"(,"ClubData":{"Speed":null,"Loft":"12"}})",
        "{" + head + R"(,"ClubData":{"Speed":90,"Path":[{"Loft":1}]}})",
        "{" + head + R"(,"ShotDataOptions":{"IsHeartBeat":true,"ContainsBallData":false}})",
        "{" + head + R"(,"ShotDataOptions":{"IsHeartBeat":"true"}})",
        "{" + head + R"(,"Extra":{"DeviceID":7,"BallData":{"Speed":"x"}},"List":[{"ShotNumber":"x"}]})",
        R"({"Device\u0049D":"D","ShotNumber":1,"APIversion":"1"})",
        "{\"DeviceID\":\"caf\xC3\",\"ShotNumber\":1,\"APIversion\":\"1\"}",
        R"([{"DeviceID":"D","ShotNumber":1,"APIversion":"1"}])",
        "42",
        "{" + head + ",}",
    };
    for (const auto& json : cases) {
        SCOPED_TRACE(json);
        // Only the verdicts are compared; textDecodes gives no reason.
        EXPECT_EQ(OpenConnectMessageCheck::textDecodes(json), OpenConnectTCPServer::decodeMessage(json).has_value());
    }
    // The shortest message that decodes; nothing shorter can, so the server refuses shorter ones unread.
    const std::string shortest = R"({"DeviceID":"","ShotNumber":0,"APIversion":""})";
    // The text has 46 characters: empty strings, a one-digit number, no spaces, and no Units
    // because it has a default. A change to the required keys or the defaults has to move the
    // constant with it, or the server would refuse short valid messages by their length.
    EXPECT_EQ(shortest.size(), OpenConnectMessageCheck::kShortestDecodable);
    EXPECT_TRUE(OpenConnectTCPServer::decodeMessage(shortest));
    // The one-pass check has to accept the boundary message too, empty strings included.
    EXPECT_TRUE(OpenConnectMessageCheck::textDecodes(shortest));
}

}  // namespace
