// The co-op session manager with real players: separate processes in a network namespace of the
// test's own, meeting over the multicast beacon and ENet, hearing each other through SDL's disk
// audio driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "KestruneCreatorStudio/coop/KelCoopPlayerStatePacketV1170.h"
#include "KestruneCreatorStudio/coop/KelIMAADPCMVoiceCodecV1170.h"
#include "KestruneCreatorStudio/coop/KelLiveMultipeerCoopManagerV1170.h"
#include "KestruneCreatorStudio/coop/KelSpatialProximityVoiceDSPV1020.h"
#include "tests/coop/CoopPeerHarness.h"
#include "tests/music/AudioStreamFile.h"

using namespace cooptest;
using Manager = KelLiveMultipeerCoopManagerV1170;
using std::chrono::seconds;

namespace {

const std::string kOffline = "Offline · Ready for LAN / Wi-Fi 4P Convoy";

bool connectedTo(const Json& d, std::vector<std::string> expected) {
    auto got = names(d);
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    return got == expected;
}

std::string hex(std::span<const uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

KelCoopVec3 accentOf(const Json& avatar) {
    return {avatar["accentRGB"][0].get<float>(), avatar["accentRGB"][1].get<float>(),
            avatar["accentRGB"][2].get<float>()};
}

}  // namespace

// Two players of one room meet, see each other's state as one avatar updated in place with a stable
// colour, and lose it again when one leaves; the preview bots stay until the room closes.
TEST(KelCoopSession, TwoPlayersMeetShareStateAndPart) {
    COOP_REQUIRE_NETNS();
    netns::Namespace ns("two");
    Folder folder("two");
    Peer alpha(ns, folder, "alpha", {}, {"KESTRUNE_PLAYER_NAME=TALVO-M6"});
    Peer bravo(ns, folder, "bravo");

    Json a = alpha.dump();
    EXPECT_EQ(a["statusText"], kOffline);
    EXPECT_EQ(a["roomCode"], "NYC-6AVE");
    EXPECT_FALSE(a["isSessionActive"].get<bool>());

    alpha.cmd("open nyc-6ave");
    a = alpha.dump();
    EXPECT_EQ(a["roomCode"], "NYC-6AVE");
    EXPECT_TRUE(a["isSessionActive"].get<bool>());
    EXPECT_EQ(a["statusText"], "Broadcasting Room NYC-6AVE · Searching LAN Squadmates…");
    bravo.cmd("open");  // keeps its current code, NYC-6AVE

    ASSERT_TRUE(alpha.waitFor([](const Json& d) { return connectedTo(d, {"bravo"}); }, seconds(15)));
    ASSERT_TRUE(bravo.waitFor([](const Json& d) { return connectedTo(d, {"alpha"}); }, seconds(15)));
    EXPECT_EQ(alpha.dump()["statusText"], "CONNECTED: bravo · 3D Proximity Active!");
    EXPECT_EQ(bravo.dump()["statusText"], "CONNECTED: alpha · 3D Proximity Active!");

    alpha.cmd("state -17.5 5.5 -71.2 1.42 1 1 1");
    ASSERT_TRUE(bravo.waitFor([](const Json& d) { return d["avatars"].size() == 1; }, seconds(10)));
    Json avatar = bravo.dump()["avatars"][0];
    EXPECT_EQ(avatar["id"], "alpha");
    EXPECT_EQ(avatar["callsign"], "TALVO-M6");  // the signed-in player's name
    EXPECT_EQ(avatar["worldPos"], (Json{-17.5f, 5.5f, -71.2f}));
    EXPECT_EQ(avatar["yaw"], 1.42f);
    EXPECT_TRUE(avatar["carryingConEdCore"].get<bool>());
    EXPECT_TRUE(avatar["isIndoorsMercy"].get<bool>());
    EXPECT_EQ(avatar["inWarthogSeat"], 1);
    EXPECT_EQ(avatar["voiceRMS"], 0.0f);
    const KelCoopVec3 accent = accentOf(avatar);
    EXPECT_TRUE(std::find(Manager::avatarAccentPalette.begin(), Manager::avatarAccentPalette.end(), accent) !=
                Manager::avatarAccentPalette.end());

    bravo.cmd("bots");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    alpha.cmd("state 4 0 -9 0 0 0 -1");
    ASSERT_TRUE(bravo.waitFor([](const Json& d) { return d["avatars"].size() == 3 && d["avatars"][0]["worldPos"][0] == 4.0f; },
                              seconds(10)));
    Json b = bravo.dump();
    EXPECT_EQ(b["avatars"][0]["id"], "alpha");
    EXPECT_EQ(accentOf(b["avatars"][0]), accent);
    EXPECT_FALSE(b["avatars"][0]["carryingConEdCore"].get<bool>());
    EXPECT_EQ(b["avatars"][0]["inWarthogSeat"], -1);
    EXPECT_EQ(b["avatars"][1]["id"], "convoy_sim_gunner");
    EXPECT_EQ(b["avatars"][2]["id"], "convoy_sim_hauler");
    EXPECT_EQ(b["avatars"][1]["callsign"], "ELENA-M134");
    EXPECT_TRUE(b["avatars"][2]["carryingConEdCore"].get<bool>());
    // Toggling again removes both bots and keeps the player; a third time brings them back.
    bravo.cmd("bots");
    b = bravo.dump();
    ASSERT_EQ(b["avatars"].size(), 1u);
    EXPECT_EQ(b["avatars"][0]["id"], "alpha");
    bravo.cmd("bots");
    ASSERT_EQ(bravo.dump()["avatars"].size(), 3u);
    // Alpha has no game-platform name in bravo's view: bravo's callsign is its computer name.
    bravo.cmd("state 0 0 0 0 0 0 -1");
    ASSERT_TRUE(alpha.waitFor([](const Json& d) { return d["avatars"].size() == 1; }, seconds(10)));
    EXPECT_EQ(alpha.dump()["avatars"][0]["callsign"], "bravo");

    alpha.cmd("close");
    EXPECT_EQ(alpha.dump()["statusText"], kOffline);
    ASSERT_TRUE(bravo.waitFor([](const Json& d) { return names(d).empty(); }, seconds(10)));
    b = bravo.dump();
    ASSERT_EQ(b["avatars"].size(), 2u);
    EXPECT_EQ(b["avatars"][0]["id"], "convoy_sim_gunner");
    EXPECT_EQ(b["avatars"][1]["id"], "convoy_sim_hauler");
    EXPECT_EQ(b["statusText"], "Broadcasting Room NYC-6AVE · Waiting for Squadmates…");

    bravo.cmd("close");
    b = bravo.dump();
    EXPECT_EQ(b["avatars"].size(), 0u);
    EXPECT_FALSE(b["isSessionActive"].get<bool>());
    EXPECT_EQ(b["statusText"], kOffline);
}

// Called every frame at 120 Hz, state goes out at most 20 times a second, and only to a connected
// peer; with nobody connected nothing is sent.
TEST(KelCoopSession, StateAtMostTwentyTimesASecond) {
    COOP_REQUIRE_NETNS();
    netns::Namespace ns("rate");
    Folder folder("rate");
    Peer alpha(ns, folder, "alpha");
    alpha.cmd("open RATE-1");
    alpha.cmd("stream 120 1 0 0 0");
    ASSERT_TRUE(alpha.expectLine("streamed", seconds(10)));
    EXPECT_EQ(alpha.dump()["sentState"], 0);

    Peer bravo(ns, folder, "bravo");
    bravo.cmd("open RATE-1");
    ASSERT_TRUE(alpha.waitFor([](const Json& d) { return connectedTo(d, {"bravo"}); }, seconds(15)));
    alpha.cmd("stream 120 2 1 2 3");
    ASSERT_TRUE(alpha.expectLine("streamed", seconds(10)));
    const int64_t sent = alpha.dump()["sentState"];
    EXPECT_LE(sent, 41);  // one every 0.05 s or more, over 2 s
    EXPECT_GE(sent, 25);
    ASSERT_TRUE(bravo.waitFor([&](const Json& d) { return d["receivedState"] == sent; }, seconds(5)))
        << "sent " << sent << ", received " << bravo.dump()["receivedState"];
}

// Four players of one room form a full mesh however their invitations cross; a fifth is neither
// invited nor accepted; players of another room never join.
TEST(KelCoopSession, FourPlayersAtMost) {
    COOP_REQUIRE_NETNS();
    netns::Namespace ns("four");
    Folder folder("four");
    std::vector<std::unique_ptr<Peer>> peers;
    const std::vector<std::string> all = {"p1", "p2", "p3", "p4", "p5"};
    for (const auto& n : all) peers.push_back(std::make_unique<Peer>(ns, folder, n));
    Peer other(ns, folder, "other");
    other.cmd("open OTHER-9");
    // All at once, so their invitations cross.
    for (size_t i = 0; i < 4; ++i) peers[i]->cmd("open SQUAD-4");
    for (size_t i = 0; i < 4; ++i) {
        std::vector<std::string> expected;
        for (size_t k = 0; k < 4; ++k) {
            if (k != i) expected.push_back(all[k]);
        }
        ASSERT_TRUE(peers[i]->waitFor([&](const Json& d) { return connectedTo(d, expected); }, seconds(30)))
            << all[i] << " has " << peers[i]->dump()["connectedPeerNames"];
    }
    peers[4]->cmd("open SQUAD-4");
    std::this_thread::sleep_for(seconds(4));  // beacons go out once a second
    EXPECT_TRUE(names(peers[4]->dump()).empty());
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(names(peers[i]->dump()).size(), 3u) << all[i];
    EXPECT_TRUE(names(other.dump()).empty());
    EXPECT_EQ(other.dump()["statusText"], "Broadcasting Room OTHER-9 · Searching LAN Squadmates…");

    // Once a place is free, the fifth player gets in, also when it opens its room again meanwhile
    // (its new browser finds the others, and they know its room).
    peers[0]->cmd("close");
    ASSERT_TRUE(peers[1]->waitFor(
        [](const Json& d) {
            const auto n = names(d);
            return n.size() >= 2 && std::find(n.begin(), n.end(), "p1") == n.end();
        },
        seconds(10)));
    peers[4]->cmd("open SQUAD-4");
    ASSERT_TRUE(peers[4]->waitFor([](const Json& d) { return names(d).size() == 3; }, seconds(20)))
        << peers[4]->dump()["connectedPeerNames"] << " " << peers[1]->dump()["connectedPeerNames"] << " "
        << peers[2]->dump()["connectedPeerNames"] << " " << peers[3]->dump()["connectedPeerNames"];
}

// Four players whose rosters are one group: each lists exactly the other three.
bool oneGroupOfFour(std::vector<std::unique_ptr<Peer>>& peers, std::vector<size_t>& members, size_t& outside) {
    std::vector<Json> dumps;
    for (auto& p : peers) dumps.push_back(p->dump());
    members.clear();
    outside = peers.size();
    for (size_t i = 0; i < peers.size(); ++i) {
        if (names(dumps[i]).empty()) {
            outside = i;
        } else {
            members.push_back(i);
        }
    }
    if (members.size() != 4 || outside == peers.size()) return false;
    for (size_t i : members) {
        std::vector<std::string> others;
        for (size_t k : members) {
            if (k != i) others.push_back(peers[k]->name());
        }
        if (!connectedTo(dumps[i], others)) return false;
    }
    return true;
}

// Five players opening one room together end as one group of four that all see the same roster,
// and a fifth with nobody; when a member leaves, the fifth, still advertising the room, is invited
// and the four again share one roster.
TEST(KelCoopSession, FivePlayersOpeningTogetherFormOneGroupOfFour) {
    COOP_REQUIRE_NETNS();
    netns::Namespace ns("five");
    Folder folder("five");
    std::vector<std::unique_ptr<Peer>> peers;
    for (const char* n : {"q1", "q2", "q3", "q4", "q5"}) peers.push_back(std::make_unique<Peer>(ns, folder, n));
    for (auto& p : peers) p->cmd("open FIVE-5");
    std::vector<size_t> members;
    size_t outside = 0;
    const auto settled = [&] {
        const auto deadline = std::chrono::steady_clock::now() + seconds(40);
        while (std::chrono::steady_clock::now() < deadline) {
            if (oneGroupOfFour(peers, members, outside)) {
                // Still one group a moment later: nothing is left half joined.
                std::this_thread::sleep_for(seconds(3));
                if (oneGroupOfFour(peers, members, outside)) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    };
    std::string rosters;
    const auto describe = [&] {
        rosters.clear();
        for (auto& p : peers) rosters += p->name() + ":" + p->dump()["connectedPeerNames"].dump() + " ";
        return rosters;
    };
    ASSERT_TRUE(settled()) << describe();
    const size_t fifth = outside;
    const size_t leaver = members[1];
    const auto logged = [&](size_t who, const std::string& line) {
        const auto lines = peers[who]->dump()["logLines"].get<std::vector<std::string>>();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // Turning the fifth away is logged with its name by some member.
    bool turnedAway = false;
    for (size_t i : members) turnedAway |= logged(i, "Room FIVE-5 is full: turned away " + peers[fifth]->name());
    EXPECT_TRUE(turnedAway);
    peers[leaver]->cmd("close");
    // The fifth does nothing: the remaining members invite it again.
    const auto deadline = std::chrono::steady_clock::now() + seconds(30);
    bool joined = false;
    while (!joined && std::chrono::steady_clock::now() < deadline) {
        joined = names(peers[fifth]->dump()).size() == 3;
        if (!joined) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(joined) << describe();
    ASSERT_TRUE(settled()) << describe();
    EXPECT_EQ(outside, leaver);
    // So is the connection each member lost.
    for (size_t i : members) {
        if (i != fifth) {
            EXPECT_TRUE(logged(i, "Lost the connection to " + peers[leaver]->name() + " in room FIVE-5")) << i;
        }
    }
}

// A peer that advertises no room, or another room than the one it invites into, is not invited
// and its invitation is declined; nothing it sends is read.
TEST(KelCoopSession, StrangersAreNotLetIn) {
    COOP_REQUIRE_NETNS();
    netns::Namespace ns("rogue");
    Folder folder("rogue");
    Peer alpha(ns, folder, "alpha");
    Peer noRoom(ns, folder, "noroom");
    Peer otherRoom(ns, folder, "otherroom");
    alpha.cmd("open NYC-6AVE");
    noRoom.cmd("rogue - NYC-6AVE");
    otherRoom.cmd("rogue ELSEWHERE NYC-6AVE");
    std::this_thread::sleep_for(seconds(4));
    const KelCoopPlayerStatePacketV1170 state(1, {1, 2, 3}, 0, 0, false, false, -1, "ROGUE");
    const auto bytes = state.encodeBinary();
    noRoom.cmd("rogue-send " + hex(bytes));
    otherRoom.cmd("rogue-send " + hex(bytes));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Json a = alpha.dump();
    EXPECT_TRUE(names(a).empty());
    EXPECT_EQ(a["avatars"].size(), 0u);
    EXPECT_EQ(a["receivedState"], 0);
    EXPECT_EQ(noRoom.rogueDump()["connected"], 0);
    EXPECT_EQ(otherRoom.rogueDump()["connected"], 0);
}

// From an accepted peer: a 47-byte message with the state magic is tried as voice and dropped, a
// state packet with a position that is not a number is dropped, names and callsigns arrive without
// control characters; a good packet then makes the avatar.
TEST(KelCoopSession, MalformedPacketsFromAPeerAreDropped) {
    COOP_REQUIRE_NETNS();
    netns::Namespace ns("malformed");
    Folder folder("malformed");
    Peer alpha(ns, folder, "alpha");
    Peer rogue(ns, folder, "rogue");
    alpha.cmd("mic on");  // opens NYC-6AVE with voice playing
    rogue.cmd("rogue NYC-6AVE NYC-6AVE");
    ASSERT_TRUE(alpha.waitFor([](const Json& d) { return connectedTo(d, {"rogue"}); }, seconds(15)));

    const KelCoopPlayerStatePacketV1170 good(7, {1, 2, 3}, 0.5f, 0.35f, false, false, -1, "RO\x01GUE\n");
    auto bytes = good.encodeBinary();
    rogue.cmd("rogue-send " + hex(std::span<const uint8_t>(bytes.data(), 47)));
    const KelCoopPlayerStatePacketV1170 nan(8, {std::nanf(""), 2, 3}, 0.5f, 0, false, false, -1, "NAN");
    const KelCoopPlayerStatePacketV1170 infYaw(9, {1, 2, 3}, INFINITY, 0, false, false, -1, "INF");
    rogue.cmd("rogue-send " + hex(nan.encodeBinary()));
    rogue.cmd("rogue-send " + hex(infYaw.encodeBinary()));
    std::vector<uint8_t> zeroRate = KelIMAADPCMVoiceCodecV1170::encodeFloat32Packet(std::vector<float>(300, 0.5f), 0);
    rogue.cmd("rogue-send " + hex(zeroRate));
    rogue.cmd("rogue-send " + hex(bytes));
    ASSERT_TRUE(alpha.waitFor([](const Json& d) { return d["avatars"].size() == 1; }, seconds(10)));
    const Json a = alpha.dump();
    EXPECT_EQ(a["receivedState"], 3);
    EXPECT_EQ(a["receivedVoice"], 2);
    EXPECT_EQ(a["played"], 0);
    EXPECT_EQ(a["avatars"][0]["callsign"], "ROGUE");
    EXPECT_EQ(a["avatars"][0]["worldPos"], (Json{1.0f, 2.0f, 3.0f}));
}

// Voice from a peer that has sent no state is placed at the listener + (2.5, 0, -2.5); with the
// listener inside the mercy zone it passes two walls. The listener's output is exactly that render.
TEST(KelCoopSession, VoiceWithoutAnAvatarAndTheMicrophoneTexts) {
    COOP_REQUIRE_NETNS();
    netns::Namespace ns("voice");
    Folder folder("voice");
    // One 1024-frame block of speech, then silence that the gate drops.
    std::vector<float> speech = KelSpatialProximityVoiceDSPV1020::generateTestVoiceWave(420, 0.064f, 16000);
    speech.resize(1024);
    Peer talker(ns, folder, "talker", speech);
    Peer listener(ns, folder, "listener");

    listener.cmd("mic on");
    Json l = listener.dump();
    EXPECT_TRUE(l["isSessionActive"].get<bool>());
    EXPECT_TRUE(l["isVoiceMicEnabled"].get<bool>());
    EXPECT_EQ(l["statusText"], "3D Proximity Voice LIVE · Room NYC-6AVE (0 peers)");
    listener.cmd("open NYC-6AVE");  // reopening switches the microphone off
    l = listener.dump();
    EXPECT_FALSE(l["isVoiceMicEnabled"].get<bool>());
    talker.cmd("open NYC-6AVE");
    ASSERT_TRUE(listener.waitFor([](const Json& d) { return connectedTo(d, {"talker"}); }, seconds(15)));
    ASSERT_TRUE(talker.waitFor([](const Json& d) { return connectedTo(d, {"listener"}); }, seconds(15)));

    const KelCoopVec3 pos{2, 1.7f, -10};
    const float yaw = 0.3f;
    listener.cmd("state 2 1.7 -10 0.3 0 1 -1");
    listener.cmd("mic on");
    EXPECT_EQ(listener.dump()["statusText"], "3D Proximity Voice LIVE · Room NYC-6AVE (1 peers)");
    talker.cmd("mic on");
    ASSERT_TRUE(listener.waitFor([](const Json& d) { return d["played"] == 1; }, seconds(10)));
    ASSERT_TRUE(audiotest::waitForSoundingFrames(listener.output(), 1024 + 512));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    namespace Codec = KelIMAADPCMVoiceCodecV1170;
    const auto decoded = Codec::decodeToFloat32(Codec::encodeFloat32Packet(speech, 16000));
    const KelCoopVec3 right{std::cos(yaw), 0, -std::sin(yaw)};
    const KelCoopVec3 speaker{pos.x + 2.5f, pos.y, pos.z - 2.5f};
    const auto mix = KelSpatialProximityVoiceDSPV1020::spatializeMonoVoice(decoded->samples, 16000, pos, right,
                                                                            speaker, {}, 2, 0.24f, 32);
    const auto stream = audiotest::readStream(listener.output());
    const size_t start = audiotest::firstSoundingFrame(stream) - audiotest::firstSoundingFrame(mix.stereoInterleavedPCM);
    ASSERT_GE(stream.size(), 2 * start + mix.stereoInterleavedPCM.size());
    for (size_t i = 0; i < mix.stereoInterleavedPCM.size(); ++i) {
        ASSERT_EQ(stream[2 * start + i], mix.stereoInterleavedPCM[i]) << i;
    }

    listener.cmd("mic off");
    EXPECT_EQ(listener.dump()["statusText"], "Room NYC-6AVE Active · Mic Muted");
    listener.cmd("close");
    listener.cmd("mic off");
    l = listener.dump();
    EXPECT_EQ(l["statusText"], "Offline");
    EXPECT_FALSE(l["isSessionActive"].get<bool>());
}

// Twenty connections that complete ENet's handshake and never say hello are cut within a few
// seconds and never hold a seat: a real player still joins the room.
TEST(KelCoopSession, SilentConnectionsNeverKeepPlayersOut) {
    COOP_REQUIRE_NETNS();
    netns::Namespace ns("jam");
    Folder folder("jam");
    Peer alpha(ns, folder, "alpha");
    Peer jammer(ns, folder, "jammer");
    alpha.cmd("open JAM-1");
    jammer.cmd("jam 20");
    std::this_thread::sleep_for(seconds(3));  // the jammer finds alpha and connects
    const Json jam = jammer.reply("jam-dump", "jamConnected");
    EXPECT_GE(jam["jamConnected"].get<int>(), 1);
    Peer bravo(ns, folder, "bravo");
    bravo.cmd("open JAM-1");
    ASSERT_TRUE(alpha.waitFor([](const Json& d) { return connectedTo(d, {"bravo"}); }, seconds(15)))
        << alpha.dump()["connectedPeerNames"];
    ASSERT_TRUE(bravo.waitFor([](const Json& d) { return connectedTo(d, {"alpha"}); }, seconds(5)));
}

// A flood of fake adverts claiming the room's code, from another address, neither blocks a real
// join nor grows the table of discovered peers past its bound; a fake advert alone never joins.
TEST(KelCoopSession, FakeBeaconFloodNeitherBlocksJoinsNorGrowsTheTable) {
    COOP_REQUIRE_NETNS();
    netns::Namespace ns("flood");
    Folder folder("flood");
    Peer alpha(ns, folder, "alpha");
    Peer flooder(ns, folder, "flooder");
    alpha.cmd("open FLOOD-1");
    for (int burst = 0; burst < 3; ++burst) {
        const Json sent = flooder.reply("beacons 20000 FLOOD-1 127.0.0.2", "beaconsSent");
        EXPECT_GT(sent["beaconsSent"].get<int>(), 10000);
        const Json a = alpha.dump();
        EXPECT_LE(a["discovered"].get<int>(), 64);
        EXPECT_TRUE(names(a).empty());  // adverts alone: nobody joined
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    Peer bravo(ns, folder, "bravo");
    bravo.cmd("open FLOOD-1");
    flooder.reply("beacons 20000 FLOOD-1 127.0.0.2", "beaconsSent");
    ASSERT_TRUE(alpha.waitFor([](const Json& d) { return connectedTo(d, {"bravo"}); }, seconds(20)))
        << alpha.dump()["connectedPeerNames"];
    EXPECT_LE(alpha.dump()["discovered"].get<int>(), 64);
}

// Without a route for the beacon's group the status says why discovery failed instead of
// "Broadcasting Room ..."; a full room is still a room: the session itself stays open.
TEST(KelCoopSession, DiscoveryFailureIsShownInTheStatus) {
    COOP_REQUIRE_NETNS();
    netns::Namespace ns("nobeacon");
    ASSERT_TRUE(ns.exec({"ip", "route", "del", "239.0.0.0/8", "dev", "lo"}));
    Folder folder("nobeacon");
    Peer alpha(ns, folder, "alpha");
    alpha.cmd("open NYC-6AVE");
    ASSERT_TRUE(alpha.waitFor(
        [](const Json& d) { return d["statusText"].get<std::string>().rfind("LAN discovery failed: ", 0) == 0; },
        seconds(5)))
        << alpha.dump()["statusText"];
    const Json a = alpha.dump();
    EXPECT_TRUE(a["isSessionActive"].get<bool>());
    EXPECT_GT(a["statusText"].get<std::string>().size(), std::string("LAN discovery failed: ").size());
    alpha.cmd("close");
    EXPECT_EQ(alpha.dump()["statusText"], kOffline);
}
