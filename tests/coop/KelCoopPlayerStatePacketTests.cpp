/*
 * Pins the 48-byte wire form of a player's state and the rules for reading it back. The tests
 * build a packet, encode it, compare or patch single bytes, and decode the result. The callsign is
 * shortened twice: the constructor keeps 16 user-perceived characters, then encoding keeps 16
 * bytes, so a decoded callsign can be shorter than the one in the packet. Seat numbers are
 * likewise clamped to what their flag bits can hold. A change of layout breaks the offsets written
 * out here, and peers using the old layout.
 */
#include "KestruneCreatorStudio/coop/KelCoopPlayerStatePacketV1170.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Packet = KelCoopPlayerStatePacketV1170;

// Copies into a vector so that tests can patch, shorten or extend the bytes and compare them with
// literals.
Bytes encoded(const Packet& p) {
    const auto a = p.encodeBinary();
    return Bytes(a.begin(), a.end());
}

// Everything but the callsign is zero or unset; seat -1 means no seat and leaves the flags at 0.
Packet withCallsign(std::string_view callsign) { return Packet(1, {0, 0, 0}, 0, 0, false, false, -1, callsign); }

// The callsign starts at byte 32: magic 4, sequence 4, position 12, two more floats 8, flags 4.
Bytes callsignBytes(const Bytes& wire) { return Bytes(wire.begin() + 32, wire.end()); }

}  // namespace

TEST(KelCoopPlayerStatePacket, WorkedExampleByteForByte) {
    const Packet p(42, {-17.5f, 5.5f, -71.2f}, 1.42f, 0.64f, true, true, 1, "TALVO-M6");
    // The two booleans fill bits 0 and 1 (3); seat 1 has code 2, shifted left by two (8); 3 + 8 =
    // 11.
    EXPECT_EQ(p.flags, 11u);
    // Numbers are little-endian: 42 is 2A 00 00 00, and -17.5f (0xC18C0000) is 00 00 8C C1. Zeros
    // pad the eight letters to 16 bytes.
    const Bytes expected = {0x50, 0x43, 0x53, 0x4B, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8C, 0xC1,
                            0x00, 0x00, 0xB0, 0x40, 0x66, 0x66, 0x8E, 0xC2, 0x8F, 0xC2, 0xB5, 0x3F,
                            0x0A, 0xD7, 0x23, 0x3F, 0x0B, 0x00, 0x00, 0x00, 0x54, 0x41, 0x4C, 0x56,
                            0x4F, 0x2D, 0x4D, 0x36, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(encoded(p), expected);
    const auto back = Packet::decodeBinary(expected);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);
    EXPECT_TRUE(back->carryingCore());
    EXPECT_TRUE(back->insideMercy());
    EXPECT_EQ(back->warthogSeat(), 1);
    EXPECT_EQ(back->worldPos(), (KelCoopVec3{-17.5f, 5.5f, -71.2f}));
}

TEST(KelCoopPlayerStatePacket, SeatCodes) {
    struct Case { int64_t seat; uint32_t code; int64_t readBack; };
    // The code is the seat plus one, held within 0 to 7, and reading subtracts one: 5 gives 6 and
    // returns 5, while 9 gives 7 and returns 6. The limit must apply before the addition, or
    // INT64_MAX would overflow.
    const Case cases[] = {
        {-1, 0, -1}, {0, 1, 0}, {5, 6, 5}, {6, 7, 6}, {9, 7, 6}, {-2, 0, -1},
        {INT64_MAX, 7, 6}, {INT64_MIN, 0, -1},  // no overflow at the extremes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seat);
        const Packet p(0, {}, 0, 0, false, false, c.seat, "A");
        EXPECT_EQ(p.flags, c.code << 2);
        const auto back = Packet::decodeBinary(encoded(p));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->warthogSeat(), c.readBack);
    }
}

TEST(KelCoopPlayerStatePacket, DecodingClearsHighFlagBitsAndIgnoresTrailingBytes) {
    Bytes wire = encoded(Packet(7, {1, 2, 3}, 0.5f, 0.35f, true, false, 2, "RHO"));
    // The flags occupy bytes 28 to 31 and now read 0x8000FFFF. Only the low five bits survive,
    // 0x1F, whose seat code 7 means seat 6.
    wire[28] = 0xFF;
    wire[29] = 0xFF;
    wire[31] = 0x80;
    for (int i = 0; i < 12; ++i) wire.push_back(0xEE);
    const auto back = Packet::decodeBinary(wire);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->flags, 0x1Fu);
    EXPECT_EQ(back->warthogSeat(), 6);
    EXPECT_EQ(back->seq, 7u);
    EXPECT_EQ(back->callsign16, "RHO");

    Bytes noSeat = encoded(Packet(7, {}, 0, 0, false, false, -1, "X"));
    EXPECT_EQ(Packet::decodeBinary(noSeat)->warthogSeat(), -1);
}

TEST(KelCoopPlayerStatePacket, RefusesShortBuffersAndOtherMagic) {
    const Bytes good = encoded(withCallsign("A"));
    // Same length, different first four bytes, so only the magic can cause the refusal.
    Bytes voice = good;
    voice[0] = 0x43;
    voice[1] = 0x56;
    voice[2] = 0x53;
    voice[3] = 0x4B;
    EXPECT_FALSE(Packet::decodeBinary(Bytes(good.begin(), good.end() - 1)));
    EXPECT_FALSE(Packet::decodeBinary(voice));
    EXPECT_FALSE(Packet::decodeBinary(Bytes{}));
    EXPECT_TRUE(Packet::decodeBinary(good));
}

TEST(KelCoopPlayerStatePacket, CallsignCountsUserPerceivedCharacters) {
    const std::string e = "e\xCC\x81";  // e + combining acute: one character, three bytes
    struct Case { const char* what; std::string callsign; std::string kept; };
    // The second case has 20 characters in 22 bytes and keeps the accented one plus 15 x. In the
    // third, two regional indicators form one flag and the last stands alone.
    const Case cases[] = {
        {"20 ASCII letters", "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOP"},
        {"combining marks", std::string(20, 'x').replace(0, 1, e), std::string(15, 'x').insert(0, e)},
        {"flags pair up", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9"},
        {"CR LF is one", std::string("\r\n") + std::string(16, 'z'), std::string("\r\n") + std::string(15, 'z')},
        {"invalid bytes are repaired", "A\xFF" "B", "A\xEF\xBF\xBD" "B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(withCallsign(c.callsign).callsign16, c.kept);
    }
    // Sixteen e-acutes: 16 characters kept, 48 bytes, of which the wire holds 16.
    std::string many;
    for (int i = 0; i < 17; ++i) many += e;
    EXPECT_EQ(withCallsign(many).callsign16.size(), 48u);

    // An emoji ZWJ sequence is one character, so 16 of them plus a letter keep all 16 families.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    std::string families;
    // Each family is five code points; a limit of 16 code points would cut into the fourth.
    for (int i = 0; i < 16; ++i) families += family;
    EXPECT_EQ(withCallsign(families + "Q").callsign16, families);

    // Hangul jamo L V T make one syllable.
    const std::string jamo = "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8";
    std::string syllables;
    for (int i = 0; i < 16; ++i) syllables += jamo;
    EXPECT_EQ(withCallsign(syllables + jamo).callsign16, syllables);
}

TEST(KelCoopPlayerStatePacket, CallsignOnTheWire) {
    struct Case { const char* what; std::string callsign; std::string decoded; };
    // Two-byte characters: 16 of them are 32 bytes; the wire keeps the first 8.
    std::string sixteenTwoByte;
    for (int i = 0; i < 16; ++i) sixteenTwoByte += "\xC3\xA9";
    std::string eightTwoByte;
    for (int i = 0; i < 8; ++i) eightTwoByte += "\xC3\xA9";
    // "A" then 2-byte characters: byte 16 cuts the eighth one in half.
    std::string cut = "A";
    for (int i = 0; i < 9; ++i) cut += "\xC3\xA9";
    std::string cutDecoded = "A";
    for (int i = 0; i < 7; ++i) cutDecoded += "\xC3\xA9";
    // "A" and seven characters take 15 bytes. Byte 16 is the eighth one's lead byte, which decodes
    // to U+FFFD.
    cutDecoded += "\xEF\xBF\xBD";
    // The explicit length 3 keeps the leading zero byte; without it the string would be empty,
    // repeating the case before.
    const Case cases[] = {
        {"exactly 16 letters, no zero byte", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
        {"two-byte characters", sixteenTwoByte, eightTwoByte},
        {"cut in a character", cut, cutDecoded},
        {"empty", "", "OPERATOR"},
        {"first byte zero", std::string("\0BC", 3), "OPERATOR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes wire = encoded(withCallsign(c.callsign));
        ASSERT_EQ(wire.size(), 48u);
        const auto back = Packet::decodeBinary(wire);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->callsign16, c.decoded);
    }
    EXPECT_EQ(callsignBytes(encoded(withCallsign("ABCDEFGHIJKLMNOP"))), Bytes({'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I',
                                                                            'J', 'K', 'L', 'M', 'N', 'O', 'P'}));
    // Invalid sequences on the wire each become one U+FFFD; a zero byte ends the text.
    Bytes wire = encoded(withCallsign("A"));
    // E2 82 is one cut-off sequence, so one U+FFFD; C0 and 80 are each invalid alone, so two. The
    // four-byte emoji between them is valid and stays.
    const uint8_t name[16] = {'O', 0xE2, 0x82, 'K', 0xF0, 0x9F, 0x98, 0x80, 0xC0, 0x80, 'Z', 0, 'Y', 'Y', 'Y', 'Y'};
    std::copy(std::begin(name), std::end(name), wire.begin() + 32);
    EXPECT_EQ(Packet::decodeBinary(wire)->callsign16,
              "O\xEF\xBF\xBDK\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBDZ");
}

TEST(KelCoopPlayerStatePacket, NaNMakesAPacketUnequalToItself) {
    const Packet p(1, {std::nanf(""), 0, 0}, 0, 0, false, false, -1, "N");
    EXPECT_FALSE(p == p);
    const auto back = Packet::decodeBinary(encoded(p));
    ASSERT_TRUE(back);
    // Decoding accepts NaN, so users of a packet must expect it. Comparing whole packets would
    // fail here even though the value arrived.
    EXPECT_TRUE(std::isnan(back->posX));
}
