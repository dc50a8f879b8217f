#include "platform/peers/ComputerName.h"

#include <unistd.h>

#include <climits>

#include "platform/peers/PeerText.h"

namespace ComputerName {

std::string displayName(std::optional<std::string_view> hostName) {
    if (!hostName) return fallback;
    const std::string clean = PeerText::clean(*hostName, hostName->size() * 3);
    // Count characters by their lead bytes, so a multi-byte character is kept whole.
    size_t characters = 0;
    size_t end = 0;
    for (; end < clean.size(); ++end) {
        if ((static_cast<unsigned char>(clean[end]) & 0xC0) != 0x80 && characters++ == 20) break;
    }
    std::string name = clean.substr(0, end);
    return name.empty() ? std::string(fallback) : name;
}

std::string local() {
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return displayName(std::nullopt);
    return displayName(std::string_view(buffer));
}

}  // namespace ComputerName
