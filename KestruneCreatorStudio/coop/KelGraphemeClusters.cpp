#include "KestruneCreatorStudio/coop/KelGraphemeClusters.h"

#include <utf8proc.h>

namespace {

// utf8proc indexes its tables by code point; anything outside them reads as U+FFFD, which has
// the same break property as an unassigned character.
utf8proc_int32_t codePoint(char32_t c) {
    return c <= 0x10FFFF ? static_cast<utf8proc_int32_t>(c) : 0xFFFD;
}

}  // namespace

namespace KelGraphemeClusters {

size_t prefixLength(std::u32string_view text, size_t maxClusters) {
    if (text.empty() || maxClusters == 0) return 0;
    size_t clusters = 1;
    // The rules for emoji sequences and flag pairs look back past the previous character; utf8proc
    // keeps what they need here, so every boundary must be asked in order.
    utf8proc_int32_t state = 0;
    for (size_t i = 1; i < text.size(); ++i) {
        if (utf8proc_grapheme_break_stateful(codePoint(text[i - 1]), codePoint(text[i]), &state)) {
            if (clusters == maxClusters) return i;
            ++clusters;
        }
    }
    return text.size();
}

std::string_view unicodeVersion() { return utf8proc_unicode_version(); }

}  // namespace KelGraphemeClusters
