/*
 * Turns the machine's host name into a short printable name: local() reads it and displayName()
 * shortens it, both ending at the fallback.
 */
#include "platform/peers/ComputerName.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/core/Log.h"
#include "platform/core/Utf8Text.h"

namespace ComputerName {

std::string displayName(std::optional<std::string_view> hostName) {
    if (!hostName) return fallback;
    std::string name = Utf8Text::cutToGraphemes(Utf8Text::displayName(*hostName, hostName->size() * 3), 20);
    return name.empty() ? std::string(fallback) : name;
}

std::string local() {
    // Zeroed, and its last byte is kept from gethostname, so a name cut short still ends in a
    // zero.
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) {
        Log::warning("Peers", std::string("No host name, using ") + fallback + ": " + std::strerror(errno));
        return displayName(std::nullopt);
    }
    return displayName(std::string_view(buffer));
}

}  // namespace ComputerName
