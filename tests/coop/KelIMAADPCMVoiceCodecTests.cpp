/*
 * Checks the voice codec by encoding float blocks into packets, decoding them and measuring the
 * loss. A packet has a 12-byte header with a fixed mark, sample count, rate, first sample and step
 * index, followed by 4-bit codes, two to a byte. Since the first sample travels in the header, n
 * samples need n - 1 codes. Several tests edit header bytes by hand, so they depend on this
 * layout.
 */
#include "KestruneCreatorStudio/coop/KelIMAADPCMVoiceCodecV1170.h"
#include "KestruneCreatorStudio/coop/KelSpatialProximityVoiceDSPV1020.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Codec = KelIMAADPCMVoiceCodecV1170;
using Bytes = std::vector<uint8_t>;

TEST(KelIMAADPCMVoiceCodec, WorkedExamplesByteForByte) {
    const std::vector<float> three = {0.0f, 0.5f, -0.5f};
    // Numbers are little-endian: 03 00 is the count and 80 3E the rate, 0x3E80 = 16000. The first
    // sample, 0, sits in the header. The last byte holds two codes, low half first: 7 is the
    // largest step up, F the largest step down.
    EXPECT_EQ(Codec::encodeFloat32Packet(three, 16000),
              (Bytes{0x43, 0x56, 0x53, 0x4B, 0x03, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x00, 0x00, 0xF7}));

    const std::vector<float> one = {0.25f};
    const Bytes onePacket = {0x43, 0x56, 0x53, 0x4B, 0x01, 0x00, 0x40, 0x1F, 0xFF, 0x1F, 0x00, 0x00};
    EXPECT_EQ(Codec::encodeFloat32Packet(one, 8000), onePacket);
    const auto decoded = Codec::decodeToFloat32(onePacket);
    ASSERT_TRUE(decoded);
    // 0.25 * 32767 = 8191.75 is cut to 8191, stored as FF 1F. Decoding divides by 32767, so the
    // result is slightly under 0.25.
    EXPECT_EQ(decoded->samples, std::vector<float>{8191.0f / 32767.0f});
    EXPECT_EQ(decoded->sampleRate, 8000.0);
}

TEST(KelIMAADPCMVoiceCodec, TestToneSizeAndSignalToNoise) {
    const auto tone = KelSpatialProximityVoiceDSPV1020::generateTestVoiceWave(420, 0.06f, 16000);
    ASSERT_EQ(tone.size(), 960u);
    const Bytes packet = Codec::encodeFloat32Packet(tone, 16000);
    // 0.06 s at 16000 Hz is 960 samples; 959 codes fill 480 bytes, and the header adds 12.
    EXPECT_EQ(packet.size(), 492u);
    const auto decoded = Codec::decodeToFloat32(packet);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->samples.size(), 960u);
    EXPECT_EQ(decoded->sampleRate, 16000.0);
    EXPECT_NEAR(Codec::measureSNRDB(tone, decoded->samples), 19.3, 0.05);
}

TEST(KelIMAADPCMVoiceCodec, SampleScaleClampsAndCodesNaNAsFullScale) {
    struct Case { float sample; int16_t raw; };
    const Case cases[] = {
        {1.5f, 32767}, {-1.5f, -32768}, {1.0f, 32767}, {-1.0f, -32767},
        {0.5f, 16383}, {-0.5f, -16383},  // truncation toward zero
        {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32768},
        {std::numeric_limits<float>::quiet_NaN(), 32767},
    };
    // A one-sample packet is all header, so the converted sample can be read from bytes 8 and 9
    // without any coding loss. The cast restores the sign: 0x8000 becomes -32768.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        const float block[] = {c.sample};
        const Bytes p = Codec::encodeFloat32Packet(block, 16000);
        ASSERT_EQ(p.size(), 12u);
        EXPECT_EQ(static_cast<int16_t>(p[8] | (p[9] << 8)), c.raw);
    }
}

TEST(KelIMAADPCMVoiceCodec, DecoderRefusesOrLimitsBadPackets) {
    // A valid header claiming 10 samples at 16000 Hz, with first sample 0 and step index 0. Each
    // case below copies it and alters one thing.
    const Bytes header = {0x43, 0x56, 0x53, 0x4B, 10, 0, 0x80, 0x3E, 0, 0, 0, 0};
    EXPECT_FALSE(Codec::decodeToFloat32(Bytes{}));
    EXPECT_FALSE(Codec::decodeToFloat32(Bytes(header.begin(), header.end() - 1)));
    Bytes wrongMagic = header;
    wrongMagic[0] = 0x50;
    EXPECT_FALSE(Codec::decodeToFloat32(wrongMagic));
    Bytes zeroCount = header;
    zeroCount[4] = 0;
    EXPECT_FALSE(Codec::decodeToFloat32(zeroCount));
    EXPECT_TRUE(Codec::encodeFloat32Packet({}, 16000).empty());

    // Claims 10 samples, carries two code bytes: 1 + 4 samples.
    Bytes truncated = header;
    truncated.push_back(0x77);
    truncated.push_back(0x77);
    // The smaller of the claimed count and what the bytes can supply wins: min(10, 1 + 2 * 2) = 5.
    EXPECT_EQ(Codec::decodeToFloat32(truncated)->samples.size(), 5u);
    // Header only: just the first sample; a huge claimed count reserves nothing beyond the bytes.
    Bytes bare = header;
    bare[4] = 0xFF;
    bare[5] = 0xFF;
    EXPECT_EQ(Codec::decodeToFloat32(bare)->samples.size(), 1u);

    // Step index 200 reads as 88 (step 32767): code 7 jumps by the whole range and clamps.
    Bytes bigStep = {0x43, 0x56, 0x53, 0x4B, 2, 0, 0x80, 0x3E, 0, 0, 200, 0, 0x07};
    const auto big = Codec::decodeToFloat32(bigStep);
    ASSERT_TRUE(big);
    // With step 32767, code 7 adds 4095 + 32767 + 16383 + 8191 = 61436 to a first sample of 0,
    // which clamps to 32767 and decodes as 1.0.
    EXPECT_EQ(big->samples, (std::vector<float>{0.0f, 1.0f}));
    bigStep[10] = 88;
    EXPECT_EQ(Codec::decodeToFloat32(bigStep)->samples, big->samples);
    // A small step from index 0 moves the predictor by little: the index byte really matters.
    bigStep[10] = 0;
    // At index 0 the step is 7, so the same code adds only 7 + 3 + 1 = 11.
    EXPECT_NE(Codec::decodeToFloat32(bigStep)->samples, big->samples);

    // Bytes past the counted samples are ignored.
    Bytes extra = Codec::encodeFloat32Packet(std::vector<float>{0.0f, 0.5f, -0.5f}, 16000);
    const auto plain = Codec::decodeToFloat32(extra);
    extra.insert(extra.end(), {0x12, 0x34, 0x56});
    EXPECT_EQ(Codec::decodeToFloat32(extra)->samples, plain->samples);
}

TEST(KelIMAADPCMVoiceCodec, CodesEverySampleOfLongBlocks) {
    std::vector<float> block(70000);
    for (size_t i = 0; i < block.size(); ++i) block[i] = 0.4f * std::sin(0.01f * static_cast<float>(i));
    const Bytes p = Codec::encodeFloat32Packet(block, 48000);
    // The count field has 16 bits and stops at 65535, yet codes for all 70000 samples are written.
    // The decoder goes by the count, so it returns 65535 samples and leaves the rest.
    EXPECT_EQ(p.size(), 12u + 35000u);  // 69,999 codes
    EXPECT_EQ(p[4] | (p[5] << 8), 65535);
    const auto decoded = Codec::decodeToFloat32(p);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->samples.size(), 65535u);
    EXPECT_GT(Codec::measureSNRDB(block, decoded->samples), 20.0);
}

TEST(KelIMAADPCMVoiceCodec, DecodedSamplesReEncodeExactly) {
    // The decoder's output is reachable by the encoder, so coding it again reproduces it.
    const auto tone = KelSpatialProximityVoiceDSPV1020::generateTestVoiceWave(300, 0.05f, 16000);
    const auto once = Codec::decodeToFloat32(Codec::encodeFloat32Packet(tone, 16000));
    ASSERT_TRUE(once);
    const auto twice = Codec::decodeToFloat32(Codec::encodeFloat32Packet(once->samples, 16000));
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->samples, once->samples);
}

TEST(KelIMAADPCMVoiceCodec, SignalToNoiseEdges) {
    const std::vector<float> a = {0.1f, -0.2f, 0.3f};
    const std::vector<float> silent = {0.0f, 0.0f, 0.0f};
    const std::vector<float> halfA = {0.05f, -0.1f, 0.15f};
    // A perfect match would divide by zero noise, so it is reported as 99 dB. Having nothing to
    // compare gives 0, and a silent reference against a non-silent signal gives minus infinity.
    EXPECT_EQ(Codec::measureSNRDB(a, a), 99.0);
    EXPECT_EQ(Codec::measureSNRDB({}, {}), 0.0);
    EXPECT_EQ(Codec::measureSNRDB(a, {}), 0.0);
    EXPECT_EQ(Codec::measureSNRDB(silent, a), -std::numeric_limits<double>::infinity());
    // Halving the signal leaves an error of half its amplitude, a power ratio of 4 or about 6.02
    // dB. The tolerance absorbs float rounding.
    EXPECT_NEAR(Codec::measureSNRDB(a, halfA), 10.0 * std::log10(4.0), 1e-5);
    // Only the shorter length counts.
    const std::vector<float> longer = {0.1f, -0.2f, 0.3f, 0.9f};
    EXPECT_EQ(Codec::measureSNRDB(a, longer), 99.0);
}
