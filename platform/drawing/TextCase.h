#pragma once
// Case mapping of whole texts for drawing (full Unicode mapping: "ß" becomes "SS").
#include <string>
#include <string_view>

namespace drawing {

// `text` in upper case; invalid UTF-8 is replaced by U+FFFD first.
std::string upperCased(std::string_view text);

}  // namespace drawing
