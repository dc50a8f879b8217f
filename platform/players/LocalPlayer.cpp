#include "platform/players/LocalPlayer.h"

#include <cstdlib>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

LocalPlayer::LocalPlayer(std::string_view displayName) {
    size_t first = 0;
    size_t last = displayName.size();
    while (first < last && isBlank(displayName[first])) ++first;
    while (last > first && isBlank(displayName[last - 1])) --last;
    displayName_ = std::string(displayName.substr(first, last - first));
}

LocalPlayer LocalPlayer::fromEnvironment() {
    const char* name = std::getenv(nameVariable);
    return name ? LocalPlayer(name) : LocalPlayer();
}
