/*
 * Checks the text that peers exchange, from the bottom up: first the cleaning and cutting of raw
 * bytes, then the name a computer shows, then whole datagrams. The datagram test leans on the same
 * text rules, since a line feed in the advertised name is gone after the round trip. A refused
 * datagram comes back as an empty result, which the tests read as false.
 */
#include "platform/peers/ComputerName.h"
#include "platform/peers/PeerBeacon.h"
#include "platform/peers/PeerText.h"

#include <gtest/gtest.h>

TEST(PeerText, CleansControlsAndInvalidUTF8AndCutsAtCharacters) {
    struct Case { std::string in; size_t max; std::string out; };
    // The limit counts bytes: three two-byte letters under a limit of 5 give two of them, 4 bytes,
    // as the third would end at byte 6. Of a terminal sequence just the escape byte goes, so
    // "[31m" stays as text.
    const Case cases[] = {
        {"Kai (Co-Op)", 63, "Kai (Co-Op)"},
        {"line\nbreak\ttab\x1b[31m", 63, "linebreaktab[31m"},
        {"del\x7f c1\xc2\x85 sep\xe2\x80\xa8", 63, "del c1 sep"},
        {"bad\xff byte", 63, "bad\xef\xbf\xbd byte"},
        {"\xc3\xa9\xc3\xa9\xc3\xa9", 5, "\xc3\xa9\xc3\xa9"},  // never half a character
        {"abcdef", 3, "abc"},
        {"", 10, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(PeerText::clean(c.in, c.max), c.out);
    }
    EXPECT_TRUE(PeerText::isPeerId("0123456789abcdef"));
    EXPECT_FALSE(PeerText::isPeerId(""));
    // These letters are hex digits, so it is the upper case that is refused; the 33 below are
    // valid digits, so there it is the length.
    EXPECT_FALSE(PeerText::isPeerId("ABCDEF"));
    EXPECT_FALSE(PeerText::isPeerId(std::string(33, 'a')));
}

TEST(ComputerName, FirstTwentyCharactersOrTheFallback) {
    EXPECT_EQ(ComputerName::displayName("studio-box"), "studio-box");
    EXPECT_EQ(ComputerName::displayName("abcdefghijklmnopqrstuvwxyz"), "abcdefghijklmnopqrst");
    EXPECT_EQ(ComputerName::displayName(std::string(25, 'x') + "\xc3\xa9"), std::string(20, 'x'));
    // The limit here counts characters, not bytes: 19 + 1 characters take 21 bytes and all are
    // kept.
    EXPECT_EQ(ComputerName::displayName(std::string(19, 'x') + "\xc3\xa9" + "yz"), std::string(19, 'x') + "\xc3\xa9");
    EXPECT_EQ(ComputerName::displayName(std::nullopt), "Kestrune-Mac");
    EXPECT_EQ(ComputerName::displayName(""), "Kestrune-Mac");
    // Nothing is left of this name after cleaning, so emptiness has to be judged on the cleaned
    // text.
    EXPECT_EQ(ComputerName::displayName("\n\t"), "Kestrune-Mac");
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
    longer.push_back(0);
    EXPECT_FALSE(PeerBeacon::decode(longer));
    auto wrongMagic = bytes;
    wrongMagic[0] = 'X';
    EXPECT_FALSE(PeerBeacon::decode(wrongMagic));
    EXPECT_FALSE(PeerBeacon::decode(std::vector<uint8_t>(PeerBeacon::maxBytes + 1, 'K')));

    PeerAdvert badId = advert;
    badId.peerId = "NOT-HEX";
    EXPECT_FALSE(PeerBeacon::decode(PeerBeacon::encode(badId)));
    PeerAdvert noPort = advert;
    noPort.sessionPort = 0;
    EXPECT_FALSE(PeerBeacon::decode(PeerBeacon::encode(noPort)));
    PeerAdvert noRoom = advert;
    noRoom.info.clear();
    ASSERT_TRUE(PeerBeacon::decode(PeerBeacon::encode(noRoom)));
    EXPECT_TRUE(PeerBeacon::decode(PeerBeacon::encode(noRoom))->info.empty());

    // Long texts are cut to their bounds and many entries to eight.
    PeerAdvert big = advert;
    big.displayName = std::string(300, 'n');
    // With the inherited "room" this makes 21 entries. "room" sorts after the "k" keys, so the
    // first eight in map order all have 300-byte values, as the size check below needs.
    for (int i = 0; i < 20; ++i) big.info["k" + std::to_string(i)] = std::string(300, 'v');
    const auto cut = PeerBeacon::decode(PeerBeacon::encode(big));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->displayName.size(), PeerBeacon::maxNameBytes);
    EXPECT_EQ(cut->info.size(), PeerBeacon::maxEntries);
    for (const auto& [k, v] : cut->info) EXPECT_EQ(v.size(), PeerBeacon::maxValueBytes);
}
