/*
 * Upper-cases UTF-8 text by decoding it to code points, mapping each one separately through
 * utf8proc and encoding the result.
 */
#include "platform/peers/RoomCode.h"

#include <utf8proc.h>

#include "platform/core/Utf8Text.h"

namespace RoomCode {

std::string upperCase(std::string_view text) {
    std::u32string scalars = Utf8Text::decode(text);
    for (char32_t& c : scalars) c = static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
    return Utf8Text::encode(scalars);
}

}  // namespace RoomCode
