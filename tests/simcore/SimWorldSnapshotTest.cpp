/*
 * Builds a snapshot with edge values and checks the exact text encodeDeterministicJSON writes for
 * it, then what decodeDeterministicJSON accepts and rejects. fixture returns a fresh snapshot per
 * call, so a test can change one field without affecting another. The failure cases take its
 * encoded text and alter one spot, so they depend on the spelling that the encoding test pins.
 */
#include "KestruneSimCore/SimWorldSnapshot.h"
#include "platform/json/StrictJson.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

SimWorldSnapshot fixture() {
    SimCargoBody body("Ming vase", {1.5, 0.25, -3.0}, 4.0, 1200.0, 2.5);
    // The -0.0 must come out as 0.0 in the text: == treats both zeros as equal, and equal
    // snapshots have to encode alike.
    body.velocity = {0.1, -0.0, 7.0};
    body.integrity = 0.86;
    body.currentValueUSD = 888.0;
    body.crackCount = 1;
    SimWorldSnapshot s;
    s.schemaVersion = 3;
    s.gameID = "kestrune-heist";
    // A double can't hold this maximum exactly and would round it up to 18446744073709551616, so
    // tick has to stay an integer through encoding and decoding.
    s.tick = std::numeric_limits<uint64_t>::max();
    s.cargo = {body};
    // After the id and kind come row 2, col -1 and tier 3.
    s.chips = {{"c1", SimChipModuleKind::cryoHeatPipe, 2, -1, 3}};
    return s;
}

}  // namespace

TEST(SimWorldSnapshot, EncodesSortedCompactBytes) {
    // Keys are sorted at each level, whole-valued doubles keep their .0 while integers have none,
    // and the kind is written as its display text, not as the enumerator name.
    const std::string expected =
        R"({"cargo":[{"crackCount":1,"currentValueUSD":888.0,"impactThresholdG":2.5,"initialValueUSD":1200.0,)"
        R"("integrity":0.86,"label":"Ming vase","massKg":4.0,"position":{"x":1.5,"y":0.25,"z":-3.0},)"
        R"("velocity":{"x":0.1,"y":0.0,"z":7.0}}],)"
        R"("chips":[{"col":-1,"id":"c1","kind":"Cryo Heat-Pipe","row":2,"tier":3}],)"
        R"("gameID":"kestrune-heist","schemaVersion":3,"tick":18446744073709551615})";
    EXPECT_EQ(fixture().encodeDeterministicJSON(), expected);
}

TEST(SimWorldSnapshot, SameSnapshotSameBytesAndRoundTrip) {
    const SimWorldSnapshot s = fixture();
    const std::string first = s.encodeDeterministicJSON();
    EXPECT_EQ(s.encodeDeterministicJSON(), first);
    const SimWorldSnapshot back = SimWorldSnapshot::decodeDeterministicJSON(first);
    EXPECT_EQ(back, s);
    EXPECT_EQ(back.encodeDeterministicJSON(), first);

    // Equal values give equal text, also for the two zeros.
    SimWorldSnapshot negativeZero = s;
    // s still holds -0.0 here, so this copy with +0.0 differs from it in bits but not under ==.
    negativeZero.cargo[0].velocity.y = 0.0;
    EXPECT_EQ(negativeZero, s);
    EXPECT_EQ(negativeZero.encodeDeterministicJSON(), first);
}

TEST(SimWorldSnapshot, EmptyListsAreWrittenAsEmptyArrays) {
    SimWorldSnapshot s;
    s.schemaVersion = 1;
    s.gameID = "g";
    s.tick = 0;
    EXPECT_EQ(s.encodeDeterministicJSON(), R"({"cargo":[],"chips":[],"gameID":"g","schemaVersion":1,"tick":0})");
    EXPECT_EQ(SimWorldSnapshot::decodeDeterministicJSON(s.encodeDeterministicJSON()), s);
}

TEST(SimWorldSnapshot, NonFiniteNumbersFailToEncode) {
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        SimWorldSnapshot s = fixture();
        s.cargo[0].position.z = bad;
        EXPECT_THROW(s.encodeDeterministicJSON(), StrictJson::JsonEncodeError);
        // Start again from a good fixture, so that the second throw can come only from integrity
        // and not from the bad position.
        s = fixture();
        s.cargo[0].integrity = bad;
        EXPECT_THROW(s.encodeDeterministicJSON(), StrictJson::JsonEncodeError);
    }
}

TEST(SimWorldSnapshot, DecodeIgnoresKeyOrderAndUnknownKeys) {
    const auto s = SimWorldSnapshot::decodeDeterministicJSON(
        R"({"tick": 9, "extra": {"a": 1}, "schemaVersion": -2, "gameID": "x",
            "chips": [{"tier": 1, "row": 0, "kind": "Overclock Bus", "id": "o", "col": 4, "glow": true}],
            "cargo": []})");
    EXPECT_EQ(s.tick, 9u);
    EXPECT_EQ(s.schemaVersion, -2);
    ASSERT_EQ(s.chips.size(), 1u);
    EXPECT_EQ(s.chips[0].kind, SimChipModuleKind::overclockBus);
    EXPECT_EQ(s.chips[0].col, 4);
}

TEST(SimWorldSnapshot, DecodeFailures) {
    const std::string good = fixture().encodeDeterministicJSON();
    // Returns a copy of good with the first match of from replaced. The search text must occur:
    // EXPECT_NE reports a miss but doesn't stop, and replace would then throw std::out_of_range.
    // For example, "z":7.0 hits the velocity, since the position has -3.0.
    auto with = [&](const char* from, const char* to) {
        std::string text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, std::string(from).size(), to);
    };
    // The tick 18446744073709551616 is one above the uint64_t maximum and must fail rather than
    // wrap to 0. Since 12.0 is accepted further down, 1.5 and 3.25 fail for their fraction, not
    // for the decimal point. Removed keys get no default, and true doesn't pass for the number 1.
    const std::string cases[] = {
        "",
        "[]",
        good.substr(0, good.size() - 1),  // truncated
        good + "x",                       // trailing bytes
        with(R"("tick":18446744073709551615)", R"("tick":-1)"),
        with(R"("tick":18446744073709551615)", R"("tick":1.5)"),
        with(R"("tick":18446744073709551615)", R"("tick":"5")"),
        with(R"("tick":18446744073709551615)", R"("tick":18446744073709551616)"),
        with(R"("tick":18446744073709551615)", R"("tick":null)"),
        with(R"(,"tick":18446744073709551615)", ""),
        with(R"("schemaVersion":3,)", ""),
        with(R"("gameID":"kestrune-heist",)", ""),
        with(R"("schemaVersion":3)", R"("schemaVersion":3.25)"),
        with(R"("kind":"Cryo Heat-Pipe")", R"("kind":"Cryo Heatpipe")"),
        with(R"("kind":"Cryo Heat-Pipe",)", ""),
        with(R"("crackCount":1,)", ""),
        with(R"("crackCount":1)", R"("crackCount":true)"),
        with(R"("label":"Ming vase")", R"("label":5)"),
        with(R"("z":7.0)", R"("z":null)"),
        with(R"("chips":[)", R"("chips":{"a":[)"),
    };
    for (const auto& text : cases) {
        EXPECT_THROW(SimWorldSnapshot::decodeDeterministicJSON(text), StrictJson::JsonDecodeError) << text;
    }
    // An integral number written as a float is still that integer.
    EXPECT_EQ(SimWorldSnapshot::decodeDeterministicJSON(with(R"("tick":18446744073709551615)", R"("tick":12.0)")).tick,
              12u);
}
