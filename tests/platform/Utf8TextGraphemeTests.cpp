#include "platform/core/Utf8Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One line of Unicode's GraphemeBreakTest.txt: the scalar values and the offsets of every
// boundary after the first character's start (so the last is the text's length).
struct BreakCase {
    int lineNumber = 0;
    std::u32string text;
    std::vector<size_t> boundaries;
};

// "÷ 0020 × 0308 ÷	# comment": ÷ allows a break, × forbids one.
bool parseBreakLine(const std::string& line, BreakCase& out) {
    const std::string body = line.substr(0, line.find('#'));
    std::istringstream words(body);
    std::string word;
    out.text.clear();
    out.boundaries.clear();
    bool any = false;
    while (words >> word) {
        any = true;
        if (word == "\xC3\xB7") {  // ÷
            if (!out.text.empty()) out.boundaries.push_back(out.text.size());
        } else if (word == "\xC3\x97") {  // ×
        } else {
            out.text.push_back(static_cast<char32_t>(std::stoul(word, nullptr, 16)));
        }
    }
    return any;
}

// "# GraphemeBreakTest-15.0.0.txt" gives "15.0.0".
std::string fileVersion(const std::string& firstLine) {
    const std::string prefix = "# GraphemeBreakTest-";
    const auto at = firstLine.find(prefix);
    if (at == std::string::npos) return {};
    const auto start = at + prefix.size();
    return firstLine.substr(start, firstLine.find(".txt", start) - start);
}

}  // namespace

// Every line of Unicode's own conformance file, through the function that cuts callsigns: the
// first k characters must end exactly at the file's k-th boundary, for every k.
TEST(Utf8TextGraphemes, AgreesWithUnicodeGraphemeBreakTest) {
    std::ifstream in(DUNE_GRAPHEME_BREAK_TEST);
    ASSERT_TRUE(in) << "cannot read " << DUNE_GRAPHEME_BREAK_TEST << " (Debian package unicode-data)";
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    // Break properties change between Unicode versions, so the file must be the library's.
    ASSERT_EQ(fileVersion(line), Utf8Text::unicodeVersion())
        << DUNE_GRAPHEME_BREAK_TEST << " is not the version utf8proc implements; configure with "
        << "-DDUNE_GRAPHEME_BREAK_TEST=<GraphemeBreakTest.txt of Unicode " << Utf8Text::unicodeVersion() << ">";

    int lineNumber = 1, cases = 0, failures = 0;
    BreakCase c;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!parseBreakLine(line, c)) continue;
        ++cases;
        std::vector<size_t> found;
        for (size_t k = 1; k <= c.boundaries.size(); ++k) found.push_back(Utf8Text::graphemePrefixLength(c.text, k));
        bool ok = found == c.boundaries && Utf8Text::graphemePrefixLength(c.text, 0) == 0 &&
                  Utf8Text::graphemePrefixLength(c.text, c.boundaries.size() + 1) == c.text.size();
        // The same boundaries through the UTF-8 cutters, for every line UTF-8 can carry (a lone
        // surrogate cannot be encoded).
        const bool encodable = std::none_of(c.text.begin(), c.text.end(), [](char32_t v) { return v >= 0xD800 && v <= 0xDFFF; });
        const std::string utf8 = Utf8Text::encode(c.text);
        for (size_t k = 1; encodable && ok && k <= c.boundaries.size(); ++k) {
            const std::string prefix = Utf8Text::encode(c.text.substr(0, c.boundaries[k - 1]));
            ok = Utf8Text::cutToGraphemes(utf8, k) == prefix && Utf8Text::cutToBytes(utf8, prefix.size()) == prefix &&
                 (prefix.size() == 0 || Utf8Text::cutToBytes(utf8, prefix.size() + (k < c.boundaries.size() ? 0 : 1)) ==
                                            prefix);
        }
        ok = ok && (!encodable || Utf8Text::graphemeCount(utf8) == c.boundaries.size());
        if (!ok) {
            ++failures;
            ADD_FAILURE() << "line " << lineNumber << ": " << line;
        }
    }
    std::cout << cases - failures << " of " << cases << " lines of Unicode " << Utf8Text::unicodeVersion()
              << " agree\n";
    EXPECT_GT(cases, 500);  // the whole file was read, not a stub
    EXPECT_EQ(failures, 0);
}

TEST(Utf8TextGraphemes, EdgesOfThePrefix) {
    struct Case { const char* what; std::u32string text; size_t maxClusters; size_t expected; };
    const Case cases[] = {
        {"empty text", U"", 16, 0},
        {"no characters asked", U"abc", 0, 0},
        {"shorter text stays whole", U"abc", 16, 3},
        {"a mark joins the letter before it", U"e\u0301x", 1, 2},
        {"a lone mark is a character", U"\u0301x", 1, 1},
        {"third flag letter starts a new pair", U"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 1, 2},
        {"value beyond Unicode takes a mark", std::u32string{char32_t(0x110000), 0x301, U'a'}, 1, 2},
        {"largest 32-bit value", std::u32string(1, char32_t(0xFFFFFFFF)) + U"a", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Utf8Text::graphemePrefixLength(c.text, c.maxClusters), c.expected);
    }
}
