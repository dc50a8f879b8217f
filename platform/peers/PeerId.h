#pragma once
// The form of a peer id on the wire: 1 to 32 lower-case hexadecimal digits.
#include <string_view>

namespace PeerId {

inline bool isValid(std::string_view id) {
    if (id.empty() || id.size() > 32) return false;
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace PeerId
