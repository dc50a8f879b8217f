/*
 * Checks the UTF-8 helpers against tables of literal byte strings: validity and repair, cuts by
 * bytes or by characters, display names and file name parts. Each table runs through one loop that
 * puts the row's description in the trace, so a failure names its row. Repair puts the three bytes
 * of U+FFFD in place of bad input and can lengthen a string, which matters wherever a byte limit
 * applies as well.
 */
#include "platform/core/Utf8Text.h"

#include <gtest/gtest.h>

#include <string>

namespace {
const std::string kFFFD = "\xEF\xBF\xBD";
}

TEST(Utf8Text, ValidityAndRepair) {
    struct Case { const char* what; std::string in; bool valid; std::string repaired; };
    // The number of replacements depends on how far a sequence was still possible. After ED only
    // 80 to 9F may follow, so A0 breaks the surrogate at once and all three bytes count singly; F4
    // 90 fails likewise. F0 9F 8F is a correct start that merely stops, so it gives one.
    const Case cases[] = {
        {"ascii", "Pebble Cliff 7", true, "Pebble Cliff 7"},
        {"two-, three- and four-byte forms", "\xC5\x81\xC3\xB3""d\xC5\xBA \xE6\x9D\xB1 \xF0\x9F\x8F\x8C", true,
         "\xC5\x81\xC3\xB3""d\xC5\xBA \xE6\x9D\xB1 \xF0\x9F\x8F\x8C"},
        {"lone continuation byte", "a\x80""b", false, "a" + kFFFD + "b"},
        {"overlong slash", "\xC0\xAF", false, kFFFD + kFFFD},
        {"surrogate", "\xED\xA0\x80", false, kFFFD + kFFFD + kFFFD},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, kFFFD + kFFFD + kFFFD + kFFFD},
        {"truncated four-byte form is one error", "x\xF0\x9F\x8F", false, "x" + kFFFD},
        {"truncated form before ascii", "\xE6\x9D""z", false, kFFFD + "z"},
        {"invalid after a long ascii run", std::string(40, 'a') + "\xFF", false, std::string(40, 'a') + kFFFD},
        {"empty", "", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Utf8Text::isValid(c.in), c.valid);
        EXPECT_EQ(Utf8Text::replaceInvalid(c.in), c.repaired);
        EXPECT_TRUE(Utf8Text::isValid(Utf8Text::replaceInvalid(c.in)));
        // Decoding and encoding again must repair exactly as replaceInvalid does, down to the
        // number of replacements.
        EXPECT_EQ(Utf8Text::encode(Utf8Text::decode(c.in)), c.repaired);
    }
}

TEST(Utf8Text, CutsNeverSplitACharacter) {
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 18 bytes, one character
    const std::string eAcute = "e\xCC\x81";  // e + combining acute: one character, 3 bytes
    struct Case { const char* what; std::string in; size_t maxBytes; std::string out; };
    // Limits apply to whole characters after repair. With 3 bytes, "ab" plus the bare e would fit,
    // but that would strip its accent, so the e goes too. "ab\xFF" grows from 3 bytes to 5 when
    // repaired and just fits its limit of 5.
    const Case cases[] = {
        {"fits whole", "abc", 3, "abc"},
        {"ascii cut", "abcdef", 4, "abcd"},
        {"mark stays with its letter", "ab" + eAcute, 3, "ab"},
        {"mark and letter fit", "ab" + eAcute + "z", 5, "ab" + eAcute},
        {"emoji sequence is all or nothing", "x" + family, 18, "x"},
        {"emoji sequence fits", "x" + family + "y", 19, "x" + family},
        {"invalid bytes repaired before cutting", "ab\xFF", 5, "ab" + kFFFD},
        {"nothing fits", "\xE6\x9D\xB1", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Utf8Text::cutToBytes(c.in, c.maxBytes), c.out);
    }
    // The characters are a, b, the accented e, the family and z, so three stop just before the
    // family.
    EXPECT_EQ(Utf8Text::cutToGraphemes("ab" + eAcute + family + "z", 3), "ab" + eAcute);
    EXPECT_EQ(Utf8Text::cutToGraphemes("ab" + eAcute + family + "z", 4), "ab" + eAcute + family);
    EXPECT_EQ(Utf8Text::graphemeCount("ab" + eAcute + family + "z"), 5u);
    // The three-byte character fills offsets 1 to 3. Offset 3 is inside it and falls back to 1,
    // while 4 is its end and stays.
    EXPECT_EQ(Utf8Text::scalarBoundaryAtOrBefore("a\xE6\x9D\xB1", 3), 1u);
    EXPECT_EQ(Utf8Text::scalarBoundaryAtOrBefore("a\xE6\x9D\xB1", 4), 4u);
}

TEST(Utf8Text, DisplayNamesDropControlsAndDirectionOverrides) {
    struct Case { const char* what; std::string in; size_t maxBytes; std::string out; };
    // Unwanted characters vanish without a mark, while invalid bytes stay visible as replacements.
    // Removal comes before the cut: the two leading controls use up none of the 4 bytes, which
    // leaves "Long" and not "Lo".
    const Case cases[] = {
        {"plain", "Kestrune Ace", 32, "Kestrune Ace"},
        {"controls and newline", "Ace\n\x01\x7F\xC2\x85", 32, "Ace"},
        {"right-to-left override reversing a name", "evil\xE2\x80\xAEgnp.exe", 32, "evilgnp.exe"},
        {"isolates and embeddings", "\xE2\x81\xA6""a\xE2\x81\xA9\xE2\x80\xAA""b\xE2\x80\xAC", 32, "ab"},
        {"line separator", "a\xE2\x80\xA8""b", 32, "ab"},
        {"invalid bytes shown as replacement", "a\xC3", 32, "a" + kFFFD},
        {"cut after cleaning", "\x01\x02Longname", 4, "Long"},
        {"letters of every script stay", "\xCE\x95\xCE\xBB \xD0\x9C \xE6\x9D\xB1", 32, "\xCE\x95\xCE\xBB \xD0\x9C \xE6\x9D\xB1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Utf8Text::displayName(c.in, c.maxBytes), c.out);
    }
}

TEST(Utf8Text, FileNamePartsAreSafe) {
    struct Case { const char* what; std::string in; bool spaces; std::string out; };
    // Unlike in display names, controls and overrides become underscores here, so "a" and "b" stay
    // apart. Leading dots are removed, which can leave nothing at all, so callers must be ready
    // for an empty part.
    const Case cases[] = {
        {"spaces become underscores", "Neon Rift", true, "Neon_Rift"},
        {"spaces kept when asked", "Neon Rift", false, "Neon Rift"},
        {"separators and reserved characters", "a/b\\c:d*e?f\"g<h>i|j", true, "a_b_c_d_e_f_g_h_i_j"},
        {"leading dots never hide the file", "..hidden", true, "hidden"},
        {"dot dot alone is empty", "..", true, ""},
        {"inner dots stay", "v1.2", true, "v1.2"},
        {"controls and overrides", "a\x01""b\xE2\x80\xAE""c", true, "a_b_c"},
        {"invalid bytes replaced", "t\xFF", true, "t" + kFFFD},
        {"cjk stays", "\xE6\x9D\xB1\xE4\xBA\xAC", true, "\xE6\x9D\xB1\xE4\xBA\xAC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Utf8Text::fileNamePart(c.in, 160, c.spaces), c.out);
    }
    // No row above comes near 160 bytes, so the length limit is tested here, with the last
    // argument left at its default.
    EXPECT_EQ(Utf8Text::fileNamePart(std::string(200, 'x'), 160).size(), 160u);
}
