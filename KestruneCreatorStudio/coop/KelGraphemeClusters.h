#pragma once
// User-perceived characters (extended grapheme clusters): a letter with its combining marks, an
// emoji sequence or a flag counts as one character.
#include <cstddef>
#include <string_view>

namespace KelGraphemeClusters {

// Number of scalar values in the first `maxClusters` characters of `text` (all of it when shorter).
size_t prefixLength(std::u32string_view text, size_t maxClusters);

}  // namespace KelGraphemeClusters
