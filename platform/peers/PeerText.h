#pragma once
// Texts that arrive from other machines (names, room codes), made safe to show and store.
#include <cstddef>
#include <string>
#include <string_view>

namespace PeerText {

// The text as valid UTF-8 (each invalid sequence becomes U+FFFD) without control characters
// (C0, DEL, C1, line and paragraph separators), cut at a character boundary to at most `maxBytes`.
std::string clean(std::string_view text, size_t maxBytes);

// True for 1 to 32 lower-case hexadecimal digits, the form of a peer id.
bool isPeerId(std::string_view id);

}  // namespace PeerText
