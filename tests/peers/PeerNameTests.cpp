/*
 * Checks how text from other machines is cleaned and cut, and how an advert survives the trip
 * through a beacon datagram. Utf8Text is tested directly first, then through ComputerName, which
 * adds a length limit and a fallback, and through PeerBeacon, where cleaning, size bounds and
 * refusals are seen by encoding an advert and decoding the bytes again. Decoding yields an empty
 * result for input it refuses.
 */
#include "platform/core/Utf8Text.h"
#include "platform/peers/ComputerName.h"
#include "platform/peers/PeerBeacon.h"
#include "platform/peers/PeerId.h"

#include <gtest/gtest.h>

// Names and room codes from other machines pass through Utf8Text::displayName before anything
// shows or compares them.
TEST(PeerNames, CleansControlsBidiOverridesAndInvalidUTF8AndCutsAtCharacters) {
    // The limit counts bytes, yet a cut never splits a character. Three two-byte letters under a
    // limit of 5 keep two, or 4 bytes, and a letter with its combining mark takes 3, so a limit of
    // 4 keeps one pair.
    struct Case { std::string in; size_t max; std::string out; };
    const Case cases[] = {
        {"Kai (Co-Op)", 63, "Kai (Co-Op)"},
        {"line\nbreak\ttab\x1b[31m", 63, "linebreaktab[31m"},
        {"del\x7f c1\xc2\x85 sep\xe2\x80\xa8", 63, "del c1 sep"},
        {"bad\xff byte", 63, "bad\xef\xbf\xbd byte"},
        {"\xc3\xa9\xc3\xa9\xc3\xa9", 5, "\xc3\xa9\xc3\xa9"},  // never half a character
        {"abcdef", 3, "abc"},
        {"", 10, ""},
        {"evil\u202Egnp.exe", 63, "evilgnp.exe"},           // right-to-left override
        {"\u2066iso\u2069 \u202Aemb\u202C", 63, "iso emb"},  // isolates and embeddings
        {"e\u0301e\u0301", 4, "e\u0301"},                     // never half a user-perceived character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Utf8Text::displayName(c.in, c.max), c.out);
    }
    // Ids are lower-case hex: empty text, capitals and 33 digits are refused.
    EXPECT_TRUE(PeerId::isValid("0123456789abcdef"));
    EXPECT_FALSE(PeerId::isValid(""));
    EXPECT_FALSE(PeerId::isValid("ABCDEF"));
    EXPECT_FALSE(PeerId::isValid(std::string(33, 'a')));
    EXPECT_EQ(Utf8Text::upperCaseSimple("nyc-6ave"), "NYC-6AVE");
    EXPECT_EQ(Utf8Text::upperCaseSimple("\u00e9t\u00e9-7"), "\u00c9T\u00c9-7");
}

// A beacon from a peer named with a right-to-left override arrives without it.
TEST(PeerNames, BeaconNamesLoseBidiOverrides) {
    // Both the name and a value carry the override, since each is text that another machine chose.
    // The round trip does not show which of the two calls removes it.
    PeerAdvert advert{"ks-dusktide-v9", "00ff00ff", "Mina\u202E(Co-Op)", 4242, {{"room", "NYC\u202E-6AVE"}}};
    const auto back = PeerBeacon::decode(PeerBeacon::encode(advert));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->displayName, "Mina(Co-Op)");
    EXPECT_EQ(back->info.at("room"), "NYC-6AVE");
}

TEST(ComputerName, FirstTwentyCharactersOrTheFallback) {
    EXPECT_EQ(ComputerName::displayName("studio-box"), "studio-box");
    EXPECT_EQ(ComputerName::displayName("abcdefghijklmnopqrstuvwxyz"), "abcdefghijklmnopqrst");
    EXPECT_EQ(ComputerName::displayName(std::string(25, 'x') + "\xc3\xa9"), std::string(20, 'x'));
    // The limit here is in characters, not bytes: 19 letters and one two-byte letter make 21 bytes
    // and are all kept.
    EXPECT_EQ(ComputerName::displayName(std::string(19, 'x') + "\xc3\xa9" + "yz"), std::string(19, 'x') + "\xc3\xa9");
    // Twenty user-perceived characters: a letter with its combining mark counts once.
    std::string combining;
    // Makes 21 pairs, which are 42 code points and 63 bytes, so counting by either of those would
    // keep fewer than 20 pairs.
    for (int i = 0; i < 21; ++i) combining += "e\u0301";
    EXPECT_EQ(Utf8Text::graphemeCount(ComputerName::displayName(combining)), 20u);
    EXPECT_EQ(ComputerName::displayName("box\u202Eevil"), "boxevil");
    EXPECT_EQ(ComputerName::displayName(std::nullopt), "Kestrune-Linux");
    EXPECT_EQ(ComputerName::displayName(""), "Kestrune-Linux");
    // Not empty on arrival, but nothing is left after the control characters go, so the fallback
    // must be chosen after cleaning.
    EXPECT_EQ(ComputerName::displayName("\n\t"), "Kestrune-Linux");
    // The real name depends on the machine, so only its presence can be checked.
    EXPECT_FALSE(ComputerName::local().empty());
}

TEST(PeerBeacon, RoundTripAndRefusals) {
    PeerAdvert advert{"ks-dusktide-v9", "00ff00ff", "Mina\n(Co-Op)", 4242, {{"room", "NYC-6AVE"}}};
    const auto bytes = PeerBeacon::encode(advert);
    const auto back = PeerBeacon::decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->serviceType, "ks-dusktide-v9");
    EXPECT_EQ(back->peerId, "00ff00ff");
    EXPECT_EQ(back->displayName, "Mina(Co-Op)");
    EXPECT_EQ(back->sessionPort, 4242);
    EXPECT_EQ(back->info, (std::map<std::string, std::string>{{"room", "NYC-6AVE"}}));

    // Every cut of a good datagram is refused, and so are trailing bytes.
    for (size_t n = 0; n < bytes.size(); ++n) {
        EXPECT_FALSE(PeerBeacon::decode(std::span<const uint8_t>(bytes.data(), n))) << n;
    }
    auto longer = bytes;
    // One extra zero byte is enough: the datagram must end exactly where its content does.
    longer.push_back(0);
    EXPECT_FALSE(PeerBeacon::decode(longer));
    auto wrongMagic = bytes;
    wrongMagic[0] = 'X';
    EXPECT_FALSE(PeerBeacon::decode(wrongMagic));
    EXPECT_FALSE(PeerBeacon::decode(std::vector<uint8_t>(PeerBeacon::maxBytes + 1, 'K')));

    PeerAdvert badId = advert;
    // A bad id or a zero port is judged by what decoding gives, so a receiver is covered whatever
    // the sender put in.
    badId.peerId = "NOT-HEX";
    EXPECT_FALSE(PeerBeacon::decode(PeerBeacon::encode(badId)));
    PeerAdvert noPort = advert;
    noPort.sessionPort = 0;
    EXPECT_FALSE(PeerBeacon::decode(PeerBeacon::encode(noPort)));
    PeerAdvert noRoom = advert;
    // The room is optional, so its absence must not be taken for a damaged beacon.
    noRoom.info.clear();
    ASSERT_TRUE(PeerBeacon::decode(PeerBeacon::encode(noRoom)));
    EXPECT_TRUE(PeerBeacon::decode(PeerBeacon::encode(noRoom))->info.empty());

    // Long texts are cut to their bounds and many entries to eight.
    PeerAdvert big = advert;
    big.displayName = std::string(300, 'n');
    // With the room there are 21 entries. The map sorts room after every k key, so keeping the
    // first ones in order drops it; its short value would otherwise fail the length check below.
    for (int i = 0; i < 20; ++i) big.info["k" + std::to_string(i)] = std::string(300, 'v');
    const auto cut = PeerBeacon::decode(PeerBeacon::encode(big));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->displayName.size(), PeerBeacon::maxNameBytes);
    EXPECT_EQ(cut->info.size(), PeerBeacon::maxEntries);
    for (const auto& [k, v] : cut->info) EXPECT_EQ(v.size(), PeerBeacon::maxValueBytes);
}
