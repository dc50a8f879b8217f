#include "platform/players/LocalPlayer.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(LocalPlayer, SignedInOnlyUnderANonBlankName) {
    struct Case { const char* value; bool signedIn; const char* name; };
    const Case cases[] = {
        {nullptr, false, ""},          {"", false, ""},   {"  \t\n", false, ""},
        {"Talvo", true, "Talvo"},      {"  Mina K  ", true, "Mina K"},
        {"Dex (Winch)", true, "Dex (Winch)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) {
            ::setenv(LocalPlayer::nameVariable, c.value, 1);
        } else {
            ::unsetenv(LocalPlayer::nameVariable);
        }
        const LocalPlayer player = LocalPlayer::fromEnvironment();
        EXPECT_EQ(player.isSignedIn(), c.signedIn);
        EXPECT_EQ(player.displayName(), c.name);
    }
    EXPECT_STREQ(LocalPlayer::nameVariable, "KESTRUNE_PLAYER_NAME");
    EXPECT_FALSE(LocalPlayer().isSignedIn());
}
