#include "platform/players/LocalPlayer.h"

#include <cstdlib>

#include "platform/core/Log.h"
#include "platform/core/Utf8Text.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

LocalPlayer::LocalPlayer(std::string_view displayName) {
    size_t first = 0;
    size_t last = displayName.size();
    while (first < last && isBlank(displayName[first])) ++first;
    while (last > first && isBlank(displayName[last - 1])) --last;
    displayName_ = std::string(displayName.substr(first, last - first));
    // Repaired here, where the name enters, so the name shown and the name stored with a score
    // are the same text.
    if (!Utf8Text::isValid(displayName_)) {
        displayName_ = Utf8Text::replaceInvalid(displayName_);
        nameWasRepaired_ = true;
        Log::warning("Players", "The player name is not valid UTF-8; invalid bytes are shown and stored as U+FFFD");
    }
}

LocalPlayer LocalPlayer::fromEnvironment() {
    const char* name = std::getenv(nameVariable);
    return name ? LocalPlayer(name) : LocalPlayer();
}
