#pragma once
// Room codes as players type them: matched after upper-casing, so "nyc-6ave" opens NYC-6AVE.
#include <string>
#include <string_view>

namespace RoomCode {

// `text` repaired (invalid UTF-8 becomes U+FFFD) with every character in its simple upper-case form.
std::string upperCase(std::string_view text);

}  // namespace RoomCode
