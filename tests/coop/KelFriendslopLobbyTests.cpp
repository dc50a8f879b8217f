/*
 * Checks the four-speaker voice lobby and the look of its bar without opening a window. Tests
 * change a lobby through its mute, microphone and voice switches, then pulse it at a chosen time,
 * which recalculates the speakers' levels for comparison. The bar turns a speaker and the voice
 * switch into a dot's colour and ring, and takes its button title from the lobby it shares.
 */
#include "KestruneCreatorStudio/coop/KelFriendslopLobbyControllerV1020.h"
#include "KestruneCreatorStudio/coop/KelFriendslopVoiceBarV1020.h"

#include <gtest/gtest.h>

#include <regex>

using Lobby = KelFriendslopLobbyControllerV1020;
using Bar = KelFriendslopVoiceBarV1020;

namespace {

std::vector<float> levels(const Lobby& lobby) {
    std::vector<float> out;
    for (const auto& s : lobby.speakers()) out.push_back(s.voiceActivityLevel);
    return out;
}

void expectLevels(const Lobby& lobby, std::vector<float> expected) {
    const auto got = levels(lobby);
    // A failed size check leaves only this helper, not the calling test, but it keeps the loop
    // from reading past the shorter list.
    ASSERT_EQ(got.size(), expected.size());
    // Expected levels are written to four decimals, so the tolerance is half a unit of the last
    // one.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 5e-5f) << "p" << i + 1;
}

}  // namespace

TEST(KelFriendslopLobby, StartsWithFourSpeakersAndVoiceOn) {
    Lobby lobby("NYC", "Talvo");
    ASSERT_EQ(lobby.speakers().size(), 4u);
    EXPECT_EQ(lobby.speakers()[0].id(), "p1");
    EXPECT_EQ(lobby.speakers()[0].displayName, "Talvo");
    EXPECT_TRUE(lobby.speakers()[0].isLocalPlayer);
    EXPECT_EQ(lobby.speakers()[3].displayName, "Dex (Winch)");
    EXPECT_EQ(lobby.speakers()[3].occludingWalls, 1);
    expectLevels(lobby, {0.18f, 0.42f, 0.12f, 0.3f});
    EXPECT_TRUE(lobby.isProximityVoiceEnabled());
    EXPECT_TRUE(lobby.isMicLive());
    EXPECT_FALSE(lobby.pushToTalkEnabled());
    EXPECT_EQ(lobby.connectionBanner(), "4P Drop-In Ready · Spatial Voice ON");
    EXPECT_TRUE(std::regex_match(lobby.roomCode(), std::regex("NYC-[1-9][0-9]{3}")));
}

TEST(KelFriendslopLobby, PulseTablesAtTimeZeroAndOne) {
    Lobby lobby("NYC", "Talvo");
    // Levels follow from the time passed in, not from a clock, so the figures repeat: p2 is loud
    // at 0 and p3 at 1, while the other remote speakers rest at 0.04.
    lobby.pulseSimulatedChatter(0);
    expectLevels(lobby, {0.18f, 0.6577f, 0.04f, 0.04f});
    lobby.pulseSimulatedChatter(1);
    expectLevels(lobby, {0.1904f, 0.04f, 0.7323f, 0.04f});
    // Only levels change: p4 keeps its walls and place.
    EXPECT_EQ(lobby.speakers()[3].occludingWalls, 1);
    EXPECT_EQ(lobby.speakers()[3].worldPosition, (KelCoopVec3{0.5f, 4.2f, -5.0f}));
}

TEST(KelFriendslopLobby, MuteVoiceOffAndMicOff) {
    Lobby lobby("NYC", "Talvo");
    int changes = 0;
    lobby.addObserver([&] { ++changes; });
    // An unknown id changes nothing and must not notify observers.
    lobby.toggleMute("p9");
    EXPECT_EQ(changes, 0);
    lobby.toggleMute("p2");
    EXPECT_TRUE(lobby.speakers()[1].isMuted);
    lobby.pulseSimulatedChatter(0);
    // Muting gives exactly 0, below the resting level of 0.04. After unmuting, the next pulse
    // brings back 0.6577, as the level comes from the time and not from what it was before.
    expectLevels(lobby, {0.18f, 0.0f, 0.04f, 0.04f});
    EXPECT_EQ(Bar::dotLook(lobby.speakers()[1], true).fill.r, Bar::red.r);
    lobby.toggleMute("p2");
    lobby.pulseSimulatedChatter(0);
    expectLevels(lobby, {0.18f, 0.6577f, 0.04f, 0.04f});

    // The microphone switch silences the local player p1 only; switching voice off below silences
    // all four.
    lobby.setMicLive(false);
    lobby.pulseSimulatedChatter(0);
    expectLevels(lobby, {0.0f, 0.6577f, 0.04f, 0.04f});
    lobby.setMicLive(true);

    lobby.setProximityVoiceEnabled(false);
    lobby.pulseSimulatedChatter(0);
    expectLevels(lobby, {0, 0, 0, 0});
    // Nine calls follow the unknown id, four of them pulses. The check asks for at least seven
    // notifications, not for an exact number.
    EXPECT_GT(changes, 6);
}

TEST(KelFriendslopLobby, RegeneratedCodeAndBanner) {
    Lobby lobby("NYC", "Talvo");
    // Codes vary between calls, so many are drawn. The pattern alone would accept 0042; the range
    // check on the digits after "NYC-" rules that out.
    for (int i = 0; i < 200; ++i) {
        lobby.regenerateRoomCode("NYC");
        ASSERT_TRUE(std::regex_match(lobby.roomCode(), std::regex("NYC-[0-9]{4}"))) << lobby.roomCode();
        const int n = std::stoi(lobby.roomCode().substr(4));
        ASSERT_GE(n, 1000);
        ASSERT_LE(n, 9999);
        ASSERT_EQ(lobby.connectionBanner(), "New 4P Room " + lobby.roomCode() + " Open!");
    }
}

// The dot of each condition: speaking only with voice on and a level above 0.2, muted wins.
TEST(KelFriendslopVoiceBar, DotLooks) {
    struct Case { float level; bool muted; bool voice; ui::Color fill; bool ring; };
    const Case cases[] = {
        {0.6577f, false, true, Bar::green, true},
        {0.21f, false, true, Bar::green, true},
        {0.2f, false, true, ui::Color::white(0.25f), false},
        {0.6577f, false, false, ui::Color::white(0.25f), false},
        {0.6577f, true, true, Bar::red.opacity(0.6f), false},
        {0.0f, true, false, Bar::red.opacity(0.6f), false},
        {0.04f, false, true, ui::Color::white(0.25f), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << " muted " << c.muted << " voice " << c.voice);
        const KelProximityVoiceSpeakerV1020 s("p", "P", {}, {}, 0, c.muted, false, c.level);
        const auto look = Bar::dotLook(s, c.voice);
        EXPECT_EQ(look.ring, c.ring);
        // Exact comparison works because both sides come from the same colour expressions. Alpha
        // matters too: it is 0.25 for a silent dot and 0.6 for a muted one.
        EXPECT_EQ(look.fill.r, c.fill.r);
        EXPECT_EQ(look.fill.g, c.fill.g);
        EXPECT_EQ(look.fill.a, c.fill.a);
    }
    auto lobby = std::make_shared<Lobby>("NYC", "Talvo");
    Bar bar(lobby);
    EXPECT_EQ(bar.voiceButtonTitle(), "3D Voice");
    lobby->setProximityVoiceEnabled(false);
    // The same bar object gives the new title, so it reads the lobby's current state instead of a
    // copy taken at construction.
    EXPECT_EQ(bar.voiceButtonTitle(), "Voice Off");
}
