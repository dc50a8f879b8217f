/*
 * Pins down the compact binary form of a replay clip and the float quantisation that feeds it.
 * Float input becomes scaled integers in the frame constructor, encoding writes magic, seed, two
 * counts, 8-byte frames and 4-byte bookmarks, and decoding reverses that from bytes plus a title
 * supplied by the caller. Expected bytes are spelled out by hand, so an encoder and decoder that
 * changed together would still be caught. Other tests cover what is lost on the way through and
 * which input is refused.
 */
#include "KestruneCreatorStudio/capture/KelDeterministicReplayClipV1250.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Bytes = std::vector<uint8_t>;

// A refused clip is recorded as a failure but does not stop the test; the empty result then stands
// in, so callers never dereference an empty optional.
Bytes encode(const KelDeterministicReplayClipV1250& clip) {
    auto bytes = clip.encodeCompactBinary();
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(Bytes{});
}

// Sets the stored integers directly, bypassing the float constructor, so a test can choose exact
// field values and a non-zero pad.
KelReplayInputFrameV1250 rawFrame(uint16_t dt, int8_t fwd, int8_t strafe, int16_t yaw, uint8_t mask, uint8_t pad) {
    KelReplayInputFrameV1250 f;
    f.dtMs = dt;
    f.moveForwardQ = fwd;
    f.moveStrafeQ = strafe;
    f.yawDeltaQ = yaw;
    f.actionMask = mask;
    f.pad = pad;
    return f;
}

}  // namespace

TEST(KelReplayInputFrame, QuantisesRoundsHalfAwayAndClampsAfterRounding) {
    struct Case { float forward, strafe, yaw; int fwdQ, strafeQ, yawQ; };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Forward and strafe scale by 100, yaw by 1000: 1.5 becomes 150 and clamps to 127, while yaw
    // 40 becomes 40000 and clamps to 32767.
    const Case cases[] = {
        {1.0f, -1.0f, 0.0f, 100, -100, 0},
        {1.5f, -2.0f, 0.5f, 127, -128, 500},
        {-0.25f, 0.005f, 40.0f, -25, 1, 32767},     // 0.005 x 100 = 0.5 rounds away from zero
        {0.125f, -0.005f, -40.0f, 13, -1, -32768},
        {1.27f, 1.275f, 0.0005f, 127, 127, 1},       // clamp applies after rounding
        {inf, -inf, nan, 127, -128, 0},              // non-finite input never reaches an integer
        {nan, nan, -inf, 0, 0, -32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.forward << " " << c.strafe << " " << c.yaw);
        const KelReplayInputFrameV1250 f(16, c.forward, c.strafe, c.yaw, 0xA5);
        EXPECT_EQ(f.moveForwardQ, c.fwdQ);
        EXPECT_EQ(f.moveStrafeQ, c.strafeQ);
        EXPECT_EQ(f.yawDeltaQ, c.yawQ);
        EXPECT_EQ(f.dtMs, 16);
        EXPECT_EQ(f.actionMask, 0xA5);
        EXPECT_EQ(f.pad, 0);
    }
}

TEST(KelDeterministicReplayClip, EmptyClipIsTwentyBytes) {
    // Each seed byte differs, so a wrong byte order shows. The size is 4 magic + 8 seed + 4 + 4
    // for the counts.
    const KelDeterministicReplayClipV1250 clip(0x0102030405060708ull, "empty", {}, {});
    const Bytes expected = {0x50, 0x52, 0x53, 0x4B, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03,
                            0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(encode(clip), expected);
    const auto back = KelDeterministicReplayClipV1250::decodeCompactBinary(expected, "empty");
    // Stops the test here on a failed decode, since the lines below dereference the result.
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, clip);
    EXPECT_EQ(back->title(), "empty");
}

TEST(KelDeterministicReplayClip, EncodesEveryFieldLittleEndian) {
    const KelDeterministicReplayClipV1250 clip(
        0xFFEEDDCCBBAA9988ull, "t",
        {rawFrame(0x1234, -1, 100, -2, 0x81, 7), KelReplayInputFrameV1250(17, -0.5f, 0.25f, -0.001f, 3)},
        {-5, 0, 4294967295ll});
    // In frame 2, -0.5 becomes -50 (0xCE), 0.25 becomes 25 (0x19) and yaw -0.001 becomes -1
    // (0xFFFF).
    const Bytes expected = {
        0x50, 0x52, 0x53, 0x4B,                          // magic
        0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF,  // seed
        0x02, 0x00, 0x00, 0x00,                          // n
        0x03, 0x00, 0x00, 0x00,                          // m
        0x34, 0x12, 0xFF, 0x64, 0xFE, 0xFF, 0x81, 0x07,  // frame 1, pad as stored
        0x11, 0x00, 0xCE, 0x19, 0xFF, 0xFF, 0x03, 0x00,  // frame 2
        0x00, 0x00, 0x00, 0x00,                          // -5 written as 0
        0x00, 0x00, 0x00, 0x00,
        0xFF, 0xFF, 0xFF, 0xFF,
    };
    EXPECT_EQ(encode(clip), expected);

    const auto back = KelDeterministicReplayClipV1250::decodeCompactBinary(expected, "t");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->seed(), 0xFFEEDDCCBBAA9988ull);
    ASSERT_EQ(back->frames.size(), 2u);
    EXPECT_EQ(back->frames[0], rawFrame(0x1234, -1, 100, -2, 0x81, 0));  // pad reads as 0
    EXPECT_EQ(back->frames[1], clip.frames[1]);
    EXPECT_EQ(back->highlightTickBookmarks, (std::vector<int64_t>{0, 0, 4294967295ll}));
    EXPECT_NE(*back, clip);  // pad 7 and bookmark -5 do not survive
}

TEST(KelDeterministicReplayClip, RoundTripsAClipWithinTheFormat) {
    std::vector<KelReplayInputFrameV1250> frames;
    for (int i = 0; i < 300; ++i) {
        // Values stay inside their fields: dt peaks at 299 x 211 = 63089, below 65535, and yaw
        // runs from -1500 to 1490 once scaled. Only the mask wraps, after 255.
        frames.emplace_back(static_cast<uint16_t>(i * 211), std::sin(i * 0.1f), std::cos(i * 0.3f),
                            (i - 150) * 0.01f, static_cast<uint8_t>(i));
    }
    // The bookmarks include both ends of the range that survives unchanged, 0 and 2^32 - 1.
    const KelDeterministicReplayClipV1250 clip(42, "round", frames, {0, 17, 299, 4294967295ll});
    const Bytes bytes = encode(clip);
    EXPECT_EQ(bytes.size(), 20u + 8u * 300u + 4u * 4u);
    const auto back = KelDeterministicReplayClipV1250::decodeCompactBinary(bytes, "round");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, clip);
}

TEST(KelDeterministicReplayClip, RefusesWhatIsNotAWholeClip) {
    // Declares 3 frames and 1 bookmark, so a whole clip needs 24 + 4 = 28 body bytes.
    const Bytes header = {0x50, 0x52, 0x53, 0x4B, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0};
    // Body bytes count up from 1, so a decoded value reveals the offset it was read from.
    auto withBody = [&](size_t bodyBytes) {
        Bytes b = header;
        for (size_t i = 0; i < bodyBytes; ++i) b.push_back(static_cast<uint8_t>(i + 1));
        return b;
    };
    // Full header length with zero counts, leaving the magic as the only reason to refuse.
    Bytes reversedMagic(20, 0);
    reversedMagic[0] = 0x4B;
    reversedMagic[1] = 0x53;
    reversedMagic[2] = 0x52;
    reversedMagic[3] = 0x50;
    Bytes hugeCounts = header;  // n and m at their maximum: 20 + 8n + 4m exceeds 32 bits
    // The true size is 12 x (2^32 - 1) + 20, which would wrap to 8 in 32-bit arithmetic and seem
    // to fit in these 20 bytes.
    for (int i = 12; i < 20; ++i) hugeCounts[i] = 0xFF;

    struct Case { const char* what; Bytes bytes; };
    const Case cases[] = {
        {"nothing", {}},
        {"19 bytes", Bytes(header.begin(), header.end() - 1)},
        {"KSRP in reading order", reversedMagic},
        {"frames present, bookmark missing", withBody(24)},
        {"one byte short", withBody(27)},
        {"maximum counts", hugeCounts},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(KelDeterministicReplayClipV1250::decodeCompactBinary(c.bytes, "x"));
    }

    // Ten surplus bytes are tolerated. The bookmark starts at body offset 24, so it reads 0x19,
    // 0x1A, 0x1B, 0x1C, low byte first.
    const auto trailing = KelDeterministicReplayClipV1250::decodeCompactBinary(withBody(24 + 4 + 10), "x");
    ASSERT_TRUE(trailing);
    EXPECT_EQ(trailing->frames.size(), 3u);
    EXPECT_EQ(trailing->highlightTickBookmarks, (std::vector<int64_t>{0x1C1B1A19}));
}

TEST(KelDeterministicReplayClip, RefusesBookmarksBeyondThirtyTwoBits) {
    // 2^32 is the first value too large for four bytes; the whole encode is refused rather than
    // the bookmark being truncated.
    const KelDeterministicReplayClipV1250 clip(1, "x", {}, {4294967296ll});
    EXPECT_FALSE(clip.encodeCompactBinary());
    // Negative bookmarks are no cause for refusal, however low; the size is 20 + 2 x 4.
    const KelDeterministicReplayClipV1250 extreme(1, "x", {}, {std::numeric_limits<int64_t>::min(), 5});
    const auto bytes = extreme.encodeCompactBinary();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 28u);
}

TEST(KelDeterministicReplayClip, TitleTakesPartInEqualityButNotInTheBytes) {
    const KelDeterministicReplayClipV1250 a(9, "first", {KelReplayInputFrameV1250(8, 0.1f, 0, 0, 1)}, {3});
    // Reuses the other clip's frames and bookmarks, so the title is the sole difference.
    const KelDeterministicReplayClipV1250 b(9, "second", a.frames, a.highlightTickBookmarks);
    EXPECT_NE(a, b);
    EXPECT_EQ(encode(a), encode(b));
}
