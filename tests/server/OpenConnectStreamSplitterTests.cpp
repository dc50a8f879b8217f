/*
 * Checks that a stream of glued, cut and broken JSON gives the same whole objects however its
 * bytes are split over calls, and that the splitter's buffer stays within its limit. The tables of
 * cases run through expectSameForEveryCutting, which compares the values from one whole feed, from
 * single bytes and from random pieces with one expected list. The splitter carries a partial value
 * from one feed to the next, so the pieces of a stream must go to one instance in order.
 * RunRecorder replaces the plain vector of values where drops and runs of empty objects have to be
 * seen too.
 */
#include "KestruneLaunchMonitorIO/OpenConnectStreamSplitter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The cuts are offsets into the stream in ascending order; a cut at 3 ends one piece before byte 3
// and starts the next one there. One splitter takes all the pieces, so a value may begin in one
// and end in another. The result of feed is not looked at, so an overflow would show only as
// values that fail to come.
std::vector<std::string> feedInChunks(const std::string& stream, const std::vector<std::size_t>& cuts,
                                      std::size_t maxValueBytes = OpenConnectStreamSplitter::kDefaultMaxValueBytes) {
    OpenConnectStreamSplitter splitter(maxValueBytes);
    std::vector<std::string> values;
    std::size_t begin = 0;
    for (std::size_t cut : cuts) {
        splitter.feed(std::string_view(stream).substr(begin, cut - begin), values);
        begin = cut;
    }
    // The rest after the last cut; with no cuts this is the whole stream in one call.
    splitter.feed(std::string_view(stream).substr(begin), values);
    return values;
}

// Gives the offsets 1 to size - 1, so a stream of n bytes falls into n pieces of one byte: "{}"
// gives the single cut 1. An empty stream gives no cuts.
std::vector<std::size_t> everyByte(const std::string& stream) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < stream.size(); ++i) cuts.push_back(i);
    return cuts;
}

struct SplitCase {
    const char* name;
    std::string stream;
    std::vector<std::string> values;
};

// Every case is checked whole, byte by byte and under random cuttings.
void expectSameForEveryCutting(const SplitCase& c) {
    // Static with a fixed seed: the sequence runs on from case to case, so the cuts a case gets
    // depend on the cases that ran before it in the same process.
    static std::mt19937 random(921);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(feedInChunks(c.stream, {}), c.values);
    EXPECT_EQ(feedInChunks(c.stream, everyByte(c.stream)), c.values);
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<std::size_t> cuts;
        for (std::size_t i = 1; i < c.stream.size(); ++i) {
            // A cut falls at about one position in four, so pieces are about four bytes long on
            // average, short enough to split escapes, numbers and literals.
            if (random() % 4 == 0) cuts.push_back(i);
        }
        EXPECT_EQ(feedInChunks(c.stream, cuts), c.values);
    }
}

TEST(OpenConnectStreamSplitter, CutsValuesTheSameWayForEverySplit) {
    // The values are compared as raw text, so white space and escapes must come through unchanged.
    // In {"a":{"b":1}{"c":2} the outer object breaks at the second inner brace, where a comma or a
    // closer was due; the finished {"b":1} is then handed out by itself, followed by {"c":2}.
    const std::vector<SplitCase> cases = {
        {"one object", R"({"DeviceID":"A"})", {R"({"DeviceID":"A"})"}},
        {"two glued objects", R"({"a":1}{"b":2})", {R"({"a":1})", R"({"b":2})"}},
        {"line breaks between and after", "{\"a\":1}\r\n\n {\"b\":2}\n", {R"({"a":1})", R"({"b":2})"}},
        {"braces inside strings", R"({"a":"}{]["}{"b":"{"})", {R"({"a":"}{]["})", R"({"b":"{"})"}},
        {"escaped quote in string", R"({"a":"x\"}"}{"b":1})", {R"({"a":"x\"}"})", R"({"b":1})"}},
        {"escaped backslash before quote", R"({"a":"\\"}{"b":1})", {R"({"a":"\\"})", R"({"b":1})"}},
        {"every escape", R"({"a":"\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00"})",
         {R"({"a":"\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00"})"}},
        {"nesting and every kind of value",
         R"({"a":[{"b":[1,{"c":{}}]}],"n":[-0.5e+3,0,10,2E-2,1e5],"t":true,"f":false,"z":null,"e":[]} )",
         {R"({"a":[{"b":[1,{"c":{}}]}],"n":[-0.5e+3,0,10,2E-2,1e5],"t":true,"f":false,"z":null,"e":[]})"}},
        {"white space inside", "{ \"a\" :\t[ 1 , 2 ] ,\r\n\"b\" : { } }", {"{ \"a\" :\t[ 1 , 2 ] ,\r\n\"b\" : { } }"}},
        {"bytes between objects that cannot start one are skipped", R"(123 true "s}" null [] junk{"a":1} ])",
         {R"({"a":1})"}},
        {"a stray quote before an object", R"("{"a":1})", {R"({"a":1})"}},
        {"an unclosed brace before an object", R"({{"a":1})", {R"({"a":1})"}},
        {"an unclosed value breaks at the next object and gives back what it swallowed",
         R"({"a":{"b":1}{"c":2})", {R"({"b":1})", R"({"c":2})"}},
        {"a message cut inside a key, then a whole one", R"({"DeviceID":"R10","Uni{"a":1})", {R"({"a":1})"}},
        {"a mismatched closer", R"({"a":]{"b":1})", {R"({"b":1})"}},
        {"a raw line break in a string", "{\"a\":\"abc\n{\"b\":\"}\"}\n\"x\r\"y\"", {R"({"b":"}"})"}},
        {"trailing partial value is kept back", R"({"a":1}{"b":)", {R"({"a":1})"}},
        {"a number at the end waits for its delimiter", R"({"a":1}{"b":12)", {R"({"a":1})"}},
    };
    for (const auto& c : cases) expectSameForEveryCutting(c);
}

// A receiver that takes glued runs of "{}" at once, as the server's does; it records them apart.
struct RunRecorder final : OpenConnectStreamSplitter::Receiver {
    // The three callbacks share one list, which keeps values, drops and empty objects in the order
    // they were told.
    void value(std::string_view object) override { events.emplace_back(object); }
    void dropped() override { events.emplace_back("<dropped>"); }
    void emptyObjects(std::size_t count) override {
        // The size of the run is kept apart, while the run is spelt out as single events. The
        // event list is therefore the same whether 300 empty objects come in one call or in many.
        runs.push_back(count);
        for (std::size_t i = 0; i < count; ++i) events.emplace_back("{}");
    }
    std::vector<std::string> events;
    std::vector<std::size_t> runs;
};

TEST(OpenConnectStreamSplitter, RunsOfEmptyObjectsAreToldAtOnceAndInStreamOrder) {
    std::string glued;
    for (int i = 0; i < 300; ++i) glued += "{}";
    const std::string stream = glued + R"({"a":1}{}{} {}{"b":{}}{"c":x}{}{}{)" + glued + "\n{}";
    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i) expected.emplace_back("{}");
    for (const char* v : {R"({"a":1})", "{}", "{}", "{}", R"({"b":{}})", "<dropped>", "{}", "{}", "<dropped>"}) {
        expected.emplace_back(v);
    }
    // The 300 of the second glued run and the one after the line break. The lone brace before that
    // run is the second drop, and the {} inside {"b":{}} belongs to its object and is no event.
    for (int i = 0; i < 301; ++i) expected.emplace_back("{}");

    std::mt19937 random(5);
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        OpenConnectStreamSplitter splitter;
        RunRecorder recorder;
        std::size_t begin = 0;
        while (begin < stream.size()) {
            // Whole, then byte by byte, then random cuts.
            const std::size_t size = trial == 0 ? stream.size() : trial == 1 ? 1 : 1 + random() % 97;
            // substr stops at the end of the stream, so the last piece may be shorter than size;
            // begin then passes the end and the loop finishes.
            ASSERT_TRUE(splitter.feed(std::string_view(stream).substr(begin, size), recorder));
            begin += size;
        }
        EXPECT_EQ(recorder.events, expected);
        // Run sizes are compared for the uncut stream only, since a cut inside a run may split it
        // into several calls.
        if (trial == 0) {
            // Fed whole, each glued run is one call; the "{" that ends the broken object starts the second.
            EXPECT_EQ(recorder.runs, (std::vector<std::size_t>{300, 2, 1, 2, 300, 1}));
        }
    }
}

TEST(OpenConnectStreamSplitter, EachBrokenObjectCostsOnlyItself) {
    const std::vector<std::pair<const char*, std::string>> broken = {
        {"leading zero", R"({"a":01})"},
        {"bare minus", R"({"a":-})"},
        {"dot without digits", R"({"a":1.})"},
        {"exponent without digits", R"({"a":1e+})"},
        {"misspelt literal", R"({"a":tru})"},
        {"literal in capitals", R"({"a":True})"},
        {"trailing comma", R"({"a":1,})"},
        {"trailing comma in an array", R"({"a":[1,]})"},
        {"missing colon", R"({"a" 1})"},
        {"key without quotes", R"({a:1})"},
        {"single quotes", R"({'a':1})"},
        {"two values without a comma", R"({"a":1 2})"},
        {"unknown escape", R"({"a":"\x"})"},
        {"short unicode escape", R"({"a":"\u12g4"})"},
        {"raw tab in a string", "{\"a\":\"\t\"}"},
        {"raw NUL in a string", std::string("{\"a\":\"\0\"}", 8)},
        {"array closed by a brace", R"({"a":[1}})"},
    };
    const std::string good = R"({"ok":1})";
    for (const auto& [name, bytes] : broken) {
        // None of the broken texts holds a whole inner object, so nothing is given back from them
        // and just the two good ones may come out.
        expectSameForEveryCutting({name, bytes + good + good, {good, good}});
        OpenConnectStreamSplitter splitter;
        std::vector<std::string> values;
        splitter.feed(bytes + good, values);
        // One broken object counts as one drop, however many of its bytes are looked at again.
        EXPECT_EQ(splitter.droppedValues(), 1u) << name;
    }
    // The deepest nesting allowed is still read; one level more breaks the outer object, which gives
    // back the one it held.
    std::string deepest;
    // Builds kMaxDepth - 1 openers around an innermost {}, which is the last level. With a depth
    // of 3 that would be {"a":{"a":{}}}.
    for (std::size_t i = 1; i < OpenConnectStreamSplitter::kMaxDepth; ++i) deepest += R"({"a":)";
    deepest += "{}" + std::string(OpenConnectStreamSplitter::kMaxDepth - 1, '}');
    expectSameForEveryCutting({"deepest nesting", deepest, {deepest}});
    const std::string tooDeep = R"({"a":)" + deepest + "}";
    expectSameForEveryCutting({"nested too deep", tooDeep + good, {deepest, good}});
}

TEST(OpenConnectStreamSplitter, AShotCutAnywhereCostsOnlyItself) {
    const std::string shot =
        R"({"DeviceID":"R10 Bridge","Units":"Yards","ShotNumber":5,"APIversion":"1",)"
        R"("BallData":{"Speed":148.5,"SpinAxis":-2.5,"TotalSpin":2750.0,"HLA":1.2,"VLA":11.8},)"
        R"("ClubData":{"Speed":104.0},"ShotDataOptions":{"ContainsBallData":true,"IsHeartBeat":false}})";
    std::string tenShots;
    for (int i = 0; i < 10; ++i) tenShots += shot + "\n";
    const std::vector<std::string> ten(10, shot);
    // Byte 50 falls inside the key "ShotNumber", before an inner object has opened, so the
    // fragment gives back nothing and exactly the ten shots remain.
    EXPECT_EQ(feedInChunks(shot.substr(0, 50) + tenShots, {}), ten);
    // Cut at any byte, the fragment may give back objects it had opened, never one of the shots.
    for (std::size_t cut = 1; cut < shot.size(); ++cut) {
        SCOPED_TRACE(cut);
        const auto values = feedInChunks(shot.substr(0, cut) + tenShots, {});
        ASSERT_GE(values.size(), 10u);
        EXPECT_EQ(std::vector<std::string>(values.end() - 10, values.end()), ten);
        // What comes before the last ten can be a closed inner object, such as BallData when the
        // cut falls after its brace. These have no DeviceID, which sets them apart from a shot.
        for (std::size_t i = 0; i + 10 < values.size(); ++i) EXPECT_EQ(values[i].find("DeviceID"), std::string::npos);
    }
}

TEST(OpenConnectStreamSplitter, KeepsThePartialValueUntilItsLastByte) {
    OpenConnectStreamSplitter splitter;
    std::vector<std::string> values;
    EXPECT_TRUE(splitter.feed("\n\n{\"DeviceID\":\"A\",", values));
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(splitter.pendingBytes(), 16u);  // the white space before the value is not kept
    EXPECT_TRUE(splitter.feed("\"Units\":\"Yards\"}\n", values));
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0], R"({"DeviceID":"A","Units":"Yards"})");
    EXPECT_EQ(splitter.pendingBytes(), 0u);
}

TEST(OpenConnectStreamSplitter, OverflowsOnceAValueOutgrowsTheLimitWhereverTheStreamIsCut) {
    const std::size_t limit = 32;
    // The frame {"k":""} takes 8 bytes, so 24 letters make exactly 32, which still fits; tooLong
    // has one letter more and is 33 bytes.
    const std::string fits = "{\"k\":\"" + std::string(limit - 8, 'x') + "\"}";  // exactly `limit` bytes
    const std::string tooLong = "{\"k\":\"" + std::string(limit - 7, 'x') + "\"}";
    ASSERT_EQ(fits.size(), limit);

    for (const bool byteByByte : {false, true}) {
        SCOPED_TRACE(byteByByte ? "byte by byte" : "whole");
        const std::string stream = fits + "\n" + std::string(1000, '\n') + fits + tooLong + fits;
        OpenConnectStreamSplitter splitter(limit);
        std::vector<std::string> values;
        bool accepted = true;
        if (byteByByte) {
            // feed stands before the && so that it is called for every byte, even after an earlier
            // call has returned false.
            for (char c : stream) accepted = splitter.feed(std::string_view(&c, 1), values) && accepted;
        } else {
            accepted = splitter.feed(stream, values);
        }
        EXPECT_FALSE(accepted);
        EXPECT_TRUE(splitter.overflowed());
        EXPECT_EQ(values, (std::vector<std::string>{fits, fits}));  // white space never counts
        // Overflow is final: a value that would fit is refused too, and nothing stays in the
        // buffer.
        EXPECT_FALSE(splitter.feed(fits, values));
        EXPECT_EQ(values.size(), 2u);
        EXPECT_EQ(splitter.pendingBytes(), 0u);
    }
}

TEST(OpenConnectStreamSplitter, StrayBytesBetweenObjectsAreNeverHeld) {
    OpenConnectStreamSplitter splitter(16);
    std::vector<std::string> values;
    // 100,000 stray bytes against a limit of 16 show that bytes outside an object do not count
    // towards it.
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(splitter.feed(std::string(1000, '7'), values));
    EXPECT_EQ(splitter.pendingBytes(), 0u);
    EXPECT_TRUE(splitter.feed(R"({"a":1})", values));
    EXPECT_EQ(values, std::vector<std::string>{R"({"a":1})"});
}

}  // namespace
