/*
 * Checks, repairs, measures and cuts UTF-8 text. isValid(), next() and replaceInvalid() all decode
 * through sequenceAt(), so they agree on what is well formed and on how many bytes one error
 * takes. cutToBytes() and cutToGraphemes() repair first, then walk grapheme boundaries so that no
 * visible character is split. displayName() and fileNamePart() filter scalar by scalar with next()
 * and append(), then finish with cutToBytes(). No state is kept between calls.
 */
#include "platform/core/Utf8Text.h"

#include <cstring>

#include <utf8proc.h>

namespace Utf8Text {
namespace {

// Length of the well-formed sequence at `i`, or 0 with `bad` set to the length of the maximal
// invalid subpart there.
size_t sequenceAt(const uint8_t* s, size_t n, size_t i, char32_t& cp, size_t& bad) {
    const uint8_t b = s[i];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out: they could only begin overlong forms of ASCII.
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        cp = b & 0x0F;
        // A lower second byte would be an overlong form of a code point that fits in two bytes.
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        cp = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    size_t j = i + 1;
    for (size_t k = 0; k < need; ++k, ++j) {
        const uint8_t cLo = k == 0 ? lo : 0x80;
        const uint8_t cHi = k == 0 ? hi : 0xBF;
        if (j >= n || s[j] < cLo || s[j] > cHi) {
            // For E2 82 41 this is 2, so decoding resumes at the 41 and the letter is kept.
            bad = j - i;  // the lead byte and the valid continuation bytes before the fault
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (s[j] & 0x3F);
    }
    return need + 1;
}

const uint8_t* bytesOf(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

utf8proc_int32_t codePoint(char32_t c) {
    // utf8proc indexes its tables by code point; anything outside them reads as U+FFFD, which has
    // the same break property as an unassigned character.
    return c <= 0x10FFFF ? static_cast<utf8proc_int32_t>(c) : 0xFFFD;
}

// Byte offsets of the boundaries after each user-perceived character of valid `text`, calling
// `keepGoing(endOffset)` for each until it returns false.
template <typename F>
void forEachClusterEnd(std::string_view text, F keepGoing) {
    size_t pos = 0;
    if (text.empty()) return;
    char32_t prev = next(text, pos);
    utf8proc_int32_t state = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        const char32_t cur = next(text, pos);
        // A break before `cur` means the previous cluster ended at `start`, the offset before
        // next() moved on.
        if (utf8proc_grapheme_break_stateful(codePoint(prev), codePoint(cur), &state)) {
            if (!keepGoing(start)) return;
        }
        prev = cur;
    }
    // The last cluster has no break after it, so its end is reported here.
    keepGoing(text.size());
}

bool isFileNameUnsafe(char32_t c) {
    switch (c) {
        case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            return true;
        default:
            return false;
    }
}

}  // namespace

bool isValid(std::string_view text) {
    const uint8_t* s = bytesOf(text);
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        // Fast path over ASCII, eight bytes at a time.
        while (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, s + i, 8);
            // The mask tests the top bit of each byte. If one is set, the code below steps over
            // one character and then tries eight bytes again.
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        size_t bad;
        const size_t len = sequenceAt(s, n, i, cp, bad);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// `pos` must be below text.size(), since the lead byte is read unchecked. It moves forward by at
// least one byte even on an error, so loops over it end.
char32_t next(std::string_view text, size_t& pos) {
    char32_t cp = 0;
    size_t bad = 0;
    const size_t len = sequenceAt(bytesOf(text), text.size(), pos, cp, bad);
    if (len == 0) {
        pos += bad;
        return kReplacement;
    }
    pos += len;
    return cp;
}

std::string replaceInvalid(std::string_view text) {
    if (isValid(text)) return std::string(text);
    std::string out;
    // A replacement takes three bytes and may stand for a single bad one, so the result can
    // outgrow the input; the string then grows as needed.
    out.reserve(text.size() + 8);
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp;
        size_t bad;
        const size_t len = sequenceAt(bytesOf(text), text.size(), i, cp, bad);
        if (len == 0) {
            append(out, kReplacement);
            i += bad;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::u32string decode(std::span<const uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::u32string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < text.size()) out.push_back(next(text, i));
    return out;
}

void append(std::string& out, char32_t cp) {
    // Surrogates and values above U+10FFFF have no UTF-8 form, so the output stays valid for
    // whatever is passed in.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string encode(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t cp : scalars) append(out, cp);
    return out;
}

size_t graphemePrefixLength(std::u32string_view text, size_t maxClusters) {
    if (text.empty() || maxClusters == 0) return 0;
    size_t clusters = 1;
    // The rules for emoji sequences and flag pairs look back past the previous character; utf8proc
    // keeps what they need in `state`, so every boundary must be asked in order.
    utf8proc_int32_t state = 0;
    for (size_t i = 1; i < text.size(); ++i) {
        if (utf8proc_grapheme_break_stateful(codePoint(text[i - 1]), codePoint(text[i]), &state)) {
            // With "abc" and a limit of 2, the break at 1 raises the count to 2 and the break at 2
            // returns 2.
            if (clusters == maxClusters) return i;
            ++clusters;
        }
    }
    return text.size();
}

size_t graphemeCount(std::string_view text) {
    size_t count = 0;
    forEachClusterEnd(text, [&](size_t) {
        ++count;
        return true;
    });
    return count;
}

std::string_view unicodeVersion() { return utf8proc_unicode_version(); }

std::string cutToBytes(std::string_view text, size_t maxBytes) {
    std::string valid = replaceInvalid(text);
    if (valid.size() <= maxBytes) return valid;
    size_t keep = 0;
    forEachClusterEnd(valid, [&](size_t end) {
        // For "a", "e" and a combining accent (4 bytes) with a limit of 3, the clusters end at 1
        // and 4, so only "a" is kept. A first cluster above the limit leaves an empty string.
        if (end > maxBytes) return false;
        keep = end;
        return true;
    });
    valid.resize(keep);
    return valid;
}

std::string cutToGraphemes(std::string_view text, size_t maxClusters) {
    std::string valid = replaceInvalid(text);
    size_t keep = 0, clusters = 0;
    // Needed before the walk, because the callback keeps a cluster before it tests the count.
    if (maxClusters == 0) return {};
    forEachClusterEnd(valid, [&](size_t end) {
        keep = end;
        return ++clusters < maxClusters;
    });
    valid.resize(keep);
    return valid;
}

size_t scalarBoundaryAtOrBefore(std::string_view text, size_t maxBytes) {
    if (maxBytes >= text.size()) return text.size();
    // text[cut] is the first byte left out; while it is a continuation byte, the cut would split a
    // character. For "a€" and a limit of 3, it moves back from 3 to 1.
    size_t cut = maxBytes;
    while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

std::string upperCaseSimple(std::string_view text) {
    std::u32string scalars = decode(text);
    // One scalar maps to one scalar, so a capital form that needs several letters cannot be
    // produced.
    for (char32_t& c : scalars) c = static_cast<char32_t>(utf8proc_toupper(codePoint(c)));
    return encode(scalars);
}

// Covers control characters, line and paragraph separators, and the bidirectional embeddings,
// overrides and isolates that can reorder the text shown around them.
bool isDisallowedInName(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

std::string displayName(std::string_view text, size_t maxBytes) {
    std::string kept;
    kept.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char32_t cp = next(text, i);
        if (!isDisallowedInName(cp)) append(kept, cp);
    }
    // Cut after filtering, so removed characters do not use up the limit.
    return cutToBytes(kept, maxBytes);
}

std::string fileNamePart(std::string_view text, size_t maxBytes, bool spacesToUnderscores) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char32_t cp = next(text, i);
        // `out` stays empty while dots are skipped, so "..a.b" becomes "a.b" and dots alone give
        // an empty string.
        if (out.empty() && cp == '.') continue;  // never a hidden file, never "." or ".."
        const bool replace = isDisallowedInName(cp) || isFileNameUnsafe(cp) || (spacesToUnderscores && cp == ' ');
        // Replaced rather than removed, so "a/b" becomes "a_b" and not "ab".
        append(out, replace ? char32_t('_') : cp);
    }
    return cutToBytes(out, maxBytes);
}

}  // namespace Utf8Text
