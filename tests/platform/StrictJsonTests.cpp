/*
 * Exercises strict JSON in both directions: text is parsed to a Value, ObjectReader pulls typed
 * fields out of it, and ObjectWriter builds objects for the dump functions. The tests keep three
 * kinds of failure apart: parse returns an empty result, the getters throw JsonDecodeError, and
 * the put calls throw JsonEncodeError. Two randomised tests hold parse against Value::parse, the
 * library's own reader, on the same text. Their generators have fixed seeds, so a failing round
 * fails again on the next run.
 */
#include "platform/json/StrictJson.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <string>

using namespace StrictJson;

namespace {

// Throws on malformed text, so a mistake in a test's input ends that test instead of passing an
// empty value on to its checks.
Value obj(const char* text) { return parseOrThrow(text); }

}  // namespace

TEST(StrictJson, ParseRejectsAnythingButOneValue) {
    EXPECT_TRUE(parse(R"({"a":1})"));
    EXPECT_TRUE(parse(" [1,2] \n"));
    EXPECT_FALSE(parse(R"({"a":1}{"b":2})"));
    EXPECT_FALSE(parse(R"({"a":)"));
    EXPECT_FALSE(parse(""));
    // Well-formed as a number, but beyond the largest double (about 1.8e308); it is refused rather
    // than read as infinity.
    EXPECT_FALSE(parse("1e400"));
}

TEST(StrictJson, IntegersAcceptOnlyWholeNumbersInRange) {
    struct Case { const char* text; bool ok; int64_t value; };
    // The refused rows must still parse, because obj runs outside EXPECT_THROW and only the getter
    // may throw. 7.0 counts as whole despite its decimal point. 9223372036854775808 is INT64_MAX +
    // 1, which an unsigned 64-bit number still holds, so it is the getter's range check that has
    // to catch it.
    const Case cases[] = {
        {R"({"n":7})", true, 7},
        {R"({"n":-7})", true, -7},
        {R"({"n":7.0})", true, 7},
        {R"({"n":7.5})", false, 0},
        {R"({"n":"7"})", false, 0},
        {R"({"n":true})", false, 0},
        {R"({"n":9223372036854775807})", true, INT64_MAX},
        {R"({"n":9223372036854775808})", false, 0},
        {R"({"n":1e19})", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Value v = obj(c.text);
        ObjectReader r(v);
        if (c.ok) {
            EXPECT_EQ(r.requireInt64("n"), c.value);
        } else {
            EXPECT_THROW(r.requireInt64("n"), JsonDecodeError);
        }
    }
    // One more than INT32_MAX: it would pass as a 64-bit integer, so only the narrower getter
    // refuses it.
    Value big = obj(R"({"n":2147483648})");
    EXPECT_THROW(ObjectReader(big).requireInt32("n"), JsonDecodeError);
}

TEST(StrictJson, RequiredOptionalAndNull) {
    Value v = obj(R"({"a":null,"b":1.5,"c":false})");
    ObjectReader r(v);
    EXPECT_THROW(r.requireDouble("a"), JsonDecodeError);
    EXPECT_THROW(r.requireDouble("missing"), JsonDecodeError);
    // Null and missing are the same to an optional getter: both give nothing. A value of the wrong
    // type is still an error there, as optionalString on the number "b" shows below.
    EXPECT_FALSE(r.optionalDouble("a"));
    EXPECT_FALSE(r.optionalDouble("missing"));
    EXPECT_EQ(r.optionalDouble("b"), 1.5);
    EXPECT_EQ(r.requireBool("c"), false);
    EXPECT_THROW(r.requireBool("b"), JsonDecodeError);
    EXPECT_THROW(r.optionalString("b"), JsonDecodeError);
    // The constructor itself refuses a value that is not an object, before any getter is called.
    EXPECT_THROW(ObjectReader(obj("[1]")), JsonDecodeError);
}

TEST(StrictJson, FloatsRefuseValuesBeyondSinglePrecision) {
    Value v = obj(R"({"f":1e39,"g":3.4e38})");
    ObjectReader r(v);
    EXPECT_THROW(r.requireFloat("f"), JsonDecodeError);
    EXPECT_FLOAT_EQ(r.requireFloat("g"), 3.4e38f);
}

TEST(StrictJson, TheLargestFloatsWrittenFormReadsBack) {
    // The exact value is about 3.40282347e38, and its shortest written form rounds that up. A
    // plain comparison of the parsed double with the float limit would therefore refuse what the
    // writer had just produced.
    const float largest = std::numeric_limits<float>::max();
    ObjectWriter w;
    w.putFloat("max", largest).putFloat("min", -largest);
    const Value back = parseOrThrow(dumpCompact(w.take()));  // "3.4028235e+38" lies above the float
    ObjectReader r(back);
    EXPECT_EQ(r.requireFloat("max"), largest);
    EXPECT_EQ(r.requireFloat("min"), -largest);
    // The midpoint to the next power of two would round to infinity.
    Value edge = obj(R"({"below":3.4028235677973362e38,"at":3.4028235677973366e38})");
    // The largest float is 2^128 - 2^104, so the midpoint is 2^128 - 2^103, about
    // 3.4028235677973366e38. "below" falls just short of it and rounds down to the largest float;
    // "at" is the tie, which rounding to even would carry up to 2^128.
    ObjectReader e(edge);
    EXPECT_EQ(e.requireFloat("below"), largest);
    EXPECT_THROW(e.requireFloat("at"), JsonDecodeError);
}

TEST(StrictJson, WriterUsesShortestFloatsAndRefusesNonFinite) {
    ObjectWriter w;
    // As a double, 0.18f is about 0.180000007, so the expected 0.18 shows that putFloat writes the
    // shortest digits for a float. The empty optional leaves its key out altogether instead of
    // writing null.
    w.putFloat("f", 0.18f).put("d", 0.1).put("i", int64_t{3}).put("s", "x").putOptional("o", std::optional<double>{});
    EXPECT_EQ(dumpCompact(w.take()), R"({"f":0.18,"d":0.1,"i":3,"s":"x"})");
    ObjectWriter bad;
    // JSON has no form for NaN or infinity; the error comes from the put call, not later from the
    // dump.
    EXPECT_THROW(bad.put("d", std::nan("")), JsonEncodeError);
    EXPECT_THROW(bad.putFloat("f", std::numeric_limits<float>::infinity()), JsonEncodeError);
}

TEST(StrictJson, SortedDumpSortsEveryLevel) {
    Value v = obj(R"({"b":{"z":1,"a":2},"a":[{"y":1,"x":2}]})");
    EXPECT_EQ(dumpSorted(v, false), R"({"a":[{"x":2,"y":1}],"b":{"a":2,"z":1}})");
    // Run after the sorted dump, this also shows that sorting left v itself in its original key
    // order.
    EXPECT_EQ(dumpCompact(v), R"({"b":{"z":1,"a":2},"a":[{"y":1,"x":2}]})");
}

TEST(StrictJson, InvalidUtf8IsReplacedNotThrown) {
    ObjectWriter w;
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // escape.
    w.put("s", std::string("a\xff" "b"));
    EXPECT_NO_THROW(dumpCompact(w.take()));
}

// The linear-time reader builds what the library's own reader builds, key order and repeated
// keys included (a repeated key keeps its first place and takes its last value), for objects
// small and large, nested in arrays and objects.
TEST(StrictJson, ParseBuildsWhatTheLibraryBuilds) {
    std::mt19937 random(2812);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int keys = round % 3 == 0 ? 2000 : static_cast<int>(random() % 40);
        // Fewer names than fields gives repeated keys: 2000 fields with a divisor of 3 share 666
        // names. The lower bound of 1 keeps the modulo below from dividing by zero when there are
        // few keys or none.
        const int distinct = std::max(1, keys / (1 + static_cast<int>(random() % 3)));
        std::string text = "{";
        for (int i = 0; i < keys; ++i) {
            if (i > 0) text += ",";
            text += "\"k" + std::to_string(random() % distinct) + "\":";
            switch (random() % 4) {
                case 0: text += std::to_string(random()); break;
                // Repeats occur in nested objects too: here "a" ends as null, and in the next case
                // "x" ends as -2 but stays ahead of "y".
                case 1: text += "[1,{\"a\":" + std::to_string(i) + ",\"a\":null},\"s\"]"; break;
                case 2: text += "{\"x\":1.5,\"y\":{\"x\":true},\"x\":-2}"; break;
                default: text += "\"v\\u00e9" + std::to_string(i) + "\""; break;
            }
        }
        text += "}";
        const auto ours = parse(text);
        ASSERT_TRUE(ours);
        const Value theirs = Value::parse(text);
        ASSERT_EQ(*ours, theirs);
        // Comparing the text as well pins down key order and the way each number is written.
        EXPECT_EQ(dumpCompact(*ours), dumpCompact(theirs));
    }
    const Value repeated = obj(R"({"b":1,"a":2,"b":3})");
    EXPECT_EQ(dumpCompact(repeated), R"({"b":3,"a":2})");
}

// Look-ups in a large object find the same fields as in a small one, the first of repeated keys
// in a value built field by field included.
TEST(StrictJson, ReaderFindsKeysOfLargeObjects) {
    // The 5000 filler fields come first, so the named ones are found only past all of them.
    std::string text = "{";
    for (int i = 0; i < 5000; ++i) text += "\"extra" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += R"("name":"hole","par":4,"gone":null})";
    const Value v = obj(text.c_str());
    ObjectReader r(v);
    EXPECT_EQ(r.requireString("name"), "hole");
    EXPECT_EQ(r.requireInt32("par"), 4);
    EXPECT_EQ(r.requireInt32("extra4999"), 4999);
    // Enough look-ups that the reader indexes the keys.
    for (int i = 0; i < 5000; i += 7) ASSERT_EQ(r.requireInt32(("extra" + std::to_string(i)).c_str()), i);
    // A field that is present but null answers has() just as a missing one does.
    EXPECT_FALSE(r.has("gone"));
    EXPECT_FALSE(r.has("missing"));
    EXPECT_THROW(r.requireInt32("gone"), JsonDecodeError);
    EXPECT_THROW(r.requireInt32("name"), JsonDecodeError);
}

// Malformed text stays refused under the new reader: no value, however deep the damage.
TEST(StrictJson, ParseRefusesMalformedTextAtAnyDepth) {
    // The last text is a string holding the byte 0xFF: bad UTF-8 is refused on reading, although
    // the writer replaces it.
    for (const char* text : {R"({"a":[1,2,{"b":}]})", R"({"a":1,})", R"([1,2)", R"({"a" 1})", "[1e400]", R"({"a":1}x)",
                             "\"\xff\""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse(text));
    }
    // Nesting up to 512 levels is read; deeper is refused, however it is built.
    const auto nested = [](size_t depth, const char* open, const char* close) {
        std::string text;
        for (size_t i = 0; i < depth; ++i) text += open;
        text += "0";
        for (size_t i = 0; i < depth; ++i) text += close;
        return text;
    };
    EXPECT_TRUE(parse(nested(512, "[", "]")));
    EXPECT_TRUE(parse(nested(512, "{\"a\":", "}")));
    EXPECT_FALSE(parse(nested(513, "[", "]")));
    // Each repeat opens an object and an array, so this is 1026 levels deep; both kinds count
    // towards the limit.
    EXPECT_FALSE(parse(nested(513, "{\"a\":[", "]}")));
    // Deep enough that a reader recursing without a limit could exhaust the stack before refusing.
    EXPECT_FALSE(parse(std::string(100000, '[') + std::string(100000, ']')));
}

namespace {

// Equal values of equal kinds at every level (== alone takes 1 and 1u, 1 and 1.0, as equal).
bool sameKinds(const Value& a, const Value& b) {
    // Equal sizes are what let the loop below step both iterators while testing only the first for
    // its end.
    if (a.type() != b.type() || a.size() != b.size()) return false;
    // Compares bits because == takes -0.0 and 0.0 as equal, and a lost sign should show.
    if (a.is_number_float()) return std::bit_cast<uint64_t>(a.get<double>()) == std::bit_cast<uint64_t>(b.get<double>());
    if (!a.is_structured()) return a == b;
    auto i = a.begin();
    auto j = b.begin();
    for (; i != a.end(); ++i, ++j) {
        if (a.is_object() && i.key() != j.key()) return false;
        if (!sameKinds(*i, *j)) return false;
    }
    return true;
}

}  // namespace

// Text changed byte by byte from a few seeds, valid and not: the reader refuses exactly what the
// library refuses and builds the same values, of the same number kinds, from the rest.
TEST(StrictJson, ReaderAgreesWithTheLibraryOnChangedText) {
    // The long integers straddle the 64-bit limits: 18446744073709551615 is the largest unsigned
    // value and -9223372036854775808 the smallest signed one. Their neighbours one step outside
    // fit no integer kind, so both readers must choose the same other kind.
    const std::string seeds[] = {
        R"({"a":[1,-2,3.5,-0,-0.0,0,1e2,1E-2,-1e+2,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809]})",
        R"({"s":"\u00e9\ud83d\ude00\n\t\"\\\/\b\f\r","\u0000":null,"t":true,"f":false,"e":{},"l":[]})",
        "  {\"x\" : [ {\"y\" : 1} , [ ] , \"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\" ] }\r\n",
        R"([1e-400,4e-320,1e308,0.1,123456789012345678901234567890,1.5e-5])",
        R"("just a string")",
        "17",
    };
    const char alphabet[] = "{}[]:,\"\\ u0123456789abcdefABCDEF.eE+-ntrl\xC3\xA9\x80\xFF\x01\t\n";
    std::mt19937 random(2828);
    int accepted = 0, refused = 0;
    for (int round = 0; round < 30000; ++round) {
        std::string text = seeds[round % std::size(seeds)];
        // The first six rounds run the six seeds unchanged, one each; a seed added to the list
        // needs this bound raised with it.
        const int changes = round < 6 ? 0 : 1 + static_cast<int>(random() % 3);
        // An erase or a truncation at 0 can empty the text, and the modulo by its size would then
        // divide by zero.
        for (int c = 0; c < changes && !text.empty(); ++c) {
            const size_t at = random() % text.size();
            // The array's size includes the terminating null, which is left out of the choice.
            const char ch = alphabet[random() % (sizeof alphabet - 1)];
            switch (random() % 4) {
                case 0: text[at] = ch; break;
                case 1: text.insert(text.begin() + static_cast<long>(at), ch); break;
                case 2: text.erase(at, 1); break;
                default: text.resize(at); break;
            }
        }
        const auto ours = parse(text);
        const Value theirs = Value::parse(text, nullptr, /*allow_exceptions=*/false);
        ASSERT_EQ(ours.has_value(), !theirs.is_discarded()) << text;
        if (ours) {
            ASSERT_TRUE(sameKinds(*ours, theirs)) << text;
            ++accepted;
        } else {
            ++refused;
        }
    }
    // Both outcomes must be common, or the comparison would say little about one of them.
    EXPECT_GT(accepted, 1000);
    EXPECT_GT(refused, 1000);
}
