#pragma once
// UTF-8 text in one place: checking, repairing, decoding, cutting on user-perceived character
// boundaries (extended grapheme clusters, UAX #29, by utf8proc's tables) and cleaning texts for
// display names and file names.
//
// "Invalid" means not well-formed UTF-8: each maximal invalid subpart (as the Unicode standard
// recommends) is one error and, where the text is repaired, becomes one U+FFFD.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Utf8Text {

inline constexpr char32_t kReplacement = 0xFFFD;

// True when `text` is well-formed UTF-8 (no surrogates, nothing above U+10FFFF, shortest forms).
bool isValid(std::string_view text);

// `text` with every invalid sequence replaced by U+FFFD; valid text comes back unchanged.
std::string replaceInvalid(std::string_view text);

// Scalar values of `bytes`, invalid sequences as U+FFFD.
std::u32string decode(std::span<const uint8_t> bytes);
inline std::u32string decode(std::string_view text) {
    return decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Decodes the scalar value at `pos` and advances `pos` past it (past the maximal invalid
// subpart, returning U+FFFD, for a bad sequence). `pos` must be below text.size().
char32_t next(std::string_view text, size_t& pos);

// UTF-8 of scalar values; surrogates and values above U+10FFFF are written as U+FFFD.
std::string encode(std::u32string_view scalars);
void append(std::string& out, char32_t scalar);

// Number of scalar values in the first `maxClusters` user-perceived characters of `text`.
size_t graphemePrefixLength(std::u32string_view text, size_t maxClusters);
// Number of user-perceived characters in valid UTF-8 `text` (invalid sequences count one each).
size_t graphemeCount(std::string_view text);
// The Unicode version whose break rules the cutting follows, such as "15.0.0".
std::string_view unicodeVersion();

// The longest prefix of `text` of at most `maxBytes` bytes that ends on a character boundary
// (never inside a user-perceived character). `text` is repaired first.
std::string cutToBytes(std::string_view text, size_t maxBytes);
// The first `maxClusters` user-perceived characters of `text`, repaired.
std::string cutToGraphemes(std::string_view text, size_t maxClusters);
// Length in bytes of the longest prefix of valid `text`, at most `maxBytes`, that ends on a
// scalar-value boundary (for cutting text that is drawn, where a cluster may be split).
size_t scalarBoundaryAtOrBefore(std::string_view text, size_t maxBytes);

// `text` repaired, with every character in its simple (one-to-one) upper-case form, as room codes
// are matched: "nyc-6ave" and "NYC-6AVE" are one code.
std::string upperCaseSimple(std::string_view text);

// True for characters a display name must not carry: C0 and C1 controls, DEL, line and
// paragraph separators, and the bidirectional embeddings, overrides and isolates
// (U+202A-U+202E, U+2066-U+2069) that can make a name read as another.
bool isDisallowedInName(char32_t scalar);

// A text from outside (another player, a host name, a file) made safe to show: repaired,
// without disallowed characters, cut on a character boundary to at most `maxBytes`.
std::string displayName(std::string_view text, size_t maxBytes);

// `text` as one safe part of a file name: repaired; controls, bidirectional controls and the
// characters that file systems or sharing programs refuse (/ \ : * ? " < > |) become '_', as do
// spaces when `spacesToUnderscores`; leading dots are dropped so the file is never hidden, and
// the result is cut on a character boundary to at most `maxBytes`. Empty when nothing is left.
std::string fileNamePart(std::string_view text, size_t maxBytes, bool spacesToUnderscores = true);

}  // namespace Utf8Text
