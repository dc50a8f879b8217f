/*
 * Converts between UTF-8 bytes and Unicode scalar values. Neither direction fails: what is invalid
 * turns into U+FFFD, so decoding and encoding again yields valid UTF-8, though not always the same
 * bytes.
 */
#include "KestruneCreatorStudio/coop/KelUTF8Text.h"

namespace KelUTF8Text {

std::u32string decodeLossy(std::span<const uint8_t> bytes) {
    constexpr char32_t kReplacement = 0xFFFD;
    std::u32string out;
    // Enough for any input, since each byte yields at most one scalar.
    out.reserve(bytes.size());
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const uint8_t b = bytes[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        size_t need;
        char32_t cp;
        uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            // A smaller second byte would be an overlong form of a value below U+0800; the 0x90
            // for lead 0xF0 does the same for values below U+10000.
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            // Stray continuation bytes, the overlong leads 0xC0 and 0xC1, and 0xF5 and above each
            // become one replacement.
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (size_t k = 0; k < need; ++k, ++j) {
            const uint8_t c = j < n ? bytes[j] : 0;
            const uint8_t cLo = k == 0 ? lo : 0x80;
            const uint8_t cHi = k == 0 ? hi : 0xBF;
            if (j >= n || c < cLo || c > cHi) {
                ok = false;
                break;
            }
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (c & 0x3F);
        }
        if (ok) {
            out.push_back(cp);
        } else {
            out.push_back(kReplacement);  // the lead byte and the valid continuation bytes before the fault
        }
        // After a fault, j stands on the offending byte, which is then decoded afresh: E2 82 41
        // gives U+FFFD and "A".
        i = j;
    }
    return out;
}

std::string encode(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t cp : scalars) {
        // Replaced before the length is chosen, so U+FFFD takes the three-byte branch.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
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
    return out;
}

}  // namespace KelUTF8Text
