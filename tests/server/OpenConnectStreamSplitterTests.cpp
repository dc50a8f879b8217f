#include "KestruneLaunchMonitorIO/OpenConnectStreamSplitter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::string> feedInChunks(const std::string& stream, const std::vector<std::size_t>& cuts,
                                      std::size_t maxValueBytes = OpenConnectStreamSplitter::kDefaultMaxValueBytes) {
    OpenConnectStreamSplitter splitter(maxValueBytes);
    std::vector<std::string> values;
    std::size_t begin = 0;
    for (std::size_t cut : cuts) {
        splitter.feed(std::string_view(stream).substr(begin, cut - begin), values);
        begin = cut;
    }
    splitter.feed(std::string_view(stream).substr(begin), values);
    return values;
}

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

TEST(OpenConnectStreamSplitter, CutsValuesTheSameWayForEverySplit) {
    const std::vector<SplitCase> cases = {
        {"one object", R"({"DeviceID":"A"})", {R"({"DeviceID":"A"})"}},
        {"two glued objects", R"({"a":1}{"b":2})", {R"({"a":1})", R"({"b":2})"}},
        {"line breaks between and after", "{\"a\":1}\r\n\n {\"b\":2}\n", {R"({"a":1})", R"({"b":2})"}},
        {"braces inside strings", R"({"a":"}{]["}{"b":"{"})", {R"({"a":"}{]["})", R"({"b":"{"})"}},
        {"escaped quote in string", R"({"a":"x\"}"}{"b":1})", {R"({"a":"x\"}"})", R"({"b":1})"}},
        {"escaped backslash before quote", R"({"a":"\\"}{"b":1})", {R"({"a":"\\"})", R"({"b":1})"}},
        {"nesting", R"({"a":[{"b":[1,{"c":{}}]}]}[])", {R"({"a":[{"b":[1,{"c":{}}]}]})", "[]"}},
        {"top-level scalars", "123 true \"s}\" null\n", {"123", "true", "\"s}\"", "null"}},
        {"token runs into a value", R"(junk{"a":1})", {"junk", R"({"a":1})"}},
        {"stray closer", R"(}{"a":1})", {"}", R"({"a":1})"}},
        {"mismatched closer ends the value", R"({"a":]{"b":1})", {R"({"a":])", R"({"b":1})"}},
        {"unterminated string ends at the line break", "{\"a\":\"abc\n{\"b\":\"}\"}\n\"x\r\"y\"",
         {R"({"a":"abc)", R"({"b":"}"})", "\"x", "\"y\""}},
        {"trailing partial value is kept back", R"({"a":1}{"b":)", {R"({"a":1})"}},
        {"trailing token waits for a delimiter", R"({"a":1} 12)", {R"({"a":1})"}},
    };
    std::mt19937 random(921);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feedInChunks(c.stream, {}), c.values);
        EXPECT_EQ(feedInChunks(c.stream, everyByte(c.stream)), c.values);
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<std::size_t> cuts;
            for (std::size_t i = 1; i < c.stream.size(); ++i) {
                if (random() % 4 == 0) cuts.push_back(i);
            }
            EXPECT_EQ(feedInChunks(c.stream, cuts), c.values);
        }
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
            for (char c : stream) accepted = splitter.feed(std::string_view(&c, 1), values) && accepted;
        } else {
            accepted = splitter.feed(stream, values);
        }
        EXPECT_FALSE(accepted);
        EXPECT_TRUE(splitter.overflowed());
        EXPECT_EQ(values, (std::vector<std::string>{fits, fits}));  // white space never counts
        EXPECT_FALSE(splitter.feed(fits, values));
        EXPECT_EQ(values.size(), 2u);
        EXPECT_EQ(splitter.pendingBytes(), 0u);
    }
}

TEST(OpenConnectStreamSplitter, AnOverlongBareTokenOverflowsToo) {
    OpenConnectStreamSplitter splitter(16);
    std::vector<std::string> values;
    EXPECT_TRUE(splitter.feed(std::string(16, '7'), values));
    EXPECT_FALSE(splitter.feed("7", values));
    EXPECT_TRUE(values.empty());
}

}  // namespace
