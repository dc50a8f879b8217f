/*
 * Puts each case into the process environment, builds a LocalPlayer from it and checks the
 * signed-in state, the trimmed name and whether the name needed repair.
 */
#include "platform/players/LocalPlayer.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(LocalPlayer, SignedInOnlyUnderANonBlankName) {
    struct Case { const char* value; bool signedIn; const char* name; bool repaired; };
    // A null value stands for an unset variable, which must act like an empty or blank one.
    const Case cases[] = {
        {nullptr, false, "", false},          {"", false, "", false},   {"  \t\n", false, "", false},
        {"Talvo", true, "Talvo", false},      {"  Mina K  ", true, "Mina K", false},
        {"Dex (Winch)", true, "Dex (Winch)", false},
        // Invalid UTF-8 is repaired where the name enters, so what is shown is what is stored.
        {"Mina\xC3", true, "Mina\uFFFD", true},
        {" \xF0\x9F\x98 Dex", true, "\uFFFD Dex", true},
        {"\xC0\xAF", true, "\uFFFD\uFFFD", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // setenv needs a real string, so null rows remove the variable instead.
        if (c.value) {
            ::setenv(LocalPlayer::nameVariable, c.value, 1);
        } else {
            ::unsetenv(LocalPlayer::nameVariable);
        }
        const LocalPlayer player = LocalPlayer::fromEnvironment();
        EXPECT_EQ(player.isSignedIn(), c.signedIn);
        EXPECT_EQ(player.displayName(), c.name);
        EXPECT_EQ(player.nameWasRepaired(), c.repaired);
    }
    EXPECT_STREQ(LocalPlayer::nameVariable, "KESTRUNE_PLAYER_NAME");
    // The variable still holds the last row's name, so this shows that a default-built player does
    // not read it.
    EXPECT_FALSE(LocalPlayer().isSignedIn());
}
