/*
 * Cleans text from other machines one character at a time: clean() decodes with next(), drops what
 * isControl() names and re-encodes the rest with append(). isPeerId() stands apart and only checks
 * an id's form.
 */
#include "platform/peers/PeerText.h"

#include <cstdint>

namespace {

// Decodes one UTF-8 character at `i`; returns U+FFFD and consumes one byte for a bad sequence.
char32_t next(std::string_view s, size_t& i) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t c = b(i);
    if (c < 0x80) {
        ++i;
        return c;
    }
    size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // C0 and C1 are left out because they could only begin overlong forms; `min` catches those of
    // longer sequences.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the byte that broke the sequence is read afresh:
            // E2 41 gives U+FFFD, then "A".
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Refuses overlong forms (E0 80 80), values past U+10FFFF (F4 90 80 80) and surrogates (ED A0
    // 80).
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

// Relies on next() for a valid code point and checks no range itself.
void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isControl(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

}  // namespace

namespace PeerText {

std::string clean(std::string_view text, size_t maxBytes) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const char32_t cp = next(text, i);
        if (isControl(cp)) continue;
        std::string one;
        append(one, cp);
        // Encoded first so that a character fits whole or not at all: with a limit of 4, "ab€"
        // becomes "ab", since the euro sign needs 3 bytes. The limit counts output bytes, where a
        // single bad byte grows to the 3 of U+FFFD.
        if (out.size() + one.size() > maxBytes) break;
        out += one;
    }
    return out;
}

bool isPeerId(std::string_view id) {
    if (id.empty() || id.size() > 32) return false;
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace PeerText
