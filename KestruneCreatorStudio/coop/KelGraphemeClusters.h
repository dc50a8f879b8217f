#pragma once
// User-perceived characters (extended grapheme clusters, UAX #29): a letter with its combining
// marks, an emoji sequence or a flag counts as one character. The break rules and property
// tables are utf8proc's, so they follow the Unicode version of the installed library.
#include <cstddef>
#include <string_view>

namespace KelGraphemeClusters {

// Number of scalar values in the first `maxClusters` characters of `text` (all of it when shorter).
// Values that are not Unicode scalar values count as unassigned characters.
size_t prefixLength(std::u32string_view text, size_t maxClusters);

// The Unicode version whose break rules prefixLength() follows, such as "15.0.0".
std::string_view unicodeVersion();

}  // namespace KelGraphemeClusters
