#pragma once
// The game platform's local player: whether someone is signed in, and under which display name.
// On Linux the player is the name in the KESTRUNE_PLAYER_NAME environment variable; unset or blank
// means signed out.
#include <string>
#include <string_view>

class LocalPlayer {
public:
    // The environment variable that names the signed-in player.
    static constexpr const char* nameVariable = "KESTRUNE_PLAYER_NAME";

    // Signed out.
    LocalPlayer() = default;
    // Signed in as `displayName` without its surrounding white space; blank means signed out.
    // Invalid UTF-8 in the name becomes U+FFFD.
    explicit LocalPlayer(std::string_view displayName);

    // The player named by KESTRUNE_PLAYER_NAME at the time of the call.
    static LocalPlayer fromEnvironment();

    bool isSignedIn() const { return !displayName_.empty(); }
    // Empty while signed out.
    const std::string& displayName() const { return displayName_; }
    // True when the name given held invalid UTF-8 that was replaced.
    bool nameWasRepaired() const { return nameWasRepaired_; }

private:
    std::string displayName_;
    bool nameWasRepaired_ = false;
};
