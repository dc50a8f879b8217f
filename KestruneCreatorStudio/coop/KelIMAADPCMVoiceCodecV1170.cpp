/*
 * Codes each sample as a 4-bit correction to a running prediction, with a step size that grows
 * after large corrections and shrinks after small ones. encodeFloat32Packet() and
 * decodeToFloat32() walk the same predictor and step state, one through encodeSample(), the other
 * through decodeCode(). Both must round and clamp identically, or the decoded signal drifts from
 * what the encoder assumed. The first sample travels raw in the header to give both sides the same
 * start.
 */
#include "KestruneCreatorStudio/coop/KelIMAADPCMVoiceCodecV1170.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "KestruneCreatorStudio/coop/KelWireBytes.h"

namespace {

// The standard IMA ADPCM step sizes and index adjustments.
constexpr std::array<int32_t, 89> kStepTable = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the whole code. Bit 3 is the sign and does not affect the step, so the second half
// repeats the first.
constexpr std::array<int32_t, 16> kIndexTable = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// The coder's state after every (index, code) pair: the next step index and its step size, so the
// hot loops take one load per sample instead of an add, two compares and a second lookup.
struct CoderState {
    // Always equals kStepTable[index]; set the two together.
    int32_t step;
    uint32_t index;
};
// Built at compile time, 16 entries per step index. From index 0, code 7 leads to index 8 and step
// 16; from index 87 it would reach 95 and is held at 88.
struct NextStateTable {
    std::array<CoderState, 89 * 16> next{};
    constexpr NextStateTable() {
        for (int i = 0; i < 89; ++i) {
            for (int c = 0; c < 16; ++c) {
                const int n = std::clamp(i + kIndexTable[c], 0, 88);
                next[i * 16 + c] = {kStepTable[n], static_cast<uint32_t>(n)};
            }
        }
    }
};
constexpr NextStateTable kNext;

inline int32_t toPCM16(float v) {
    // NaN fails this comparison and passes through to the next line, which must catch it before
    // the integer cast, where NaN would be undefined.
    float x = v * 32767.0f;
    x = x < -32768.0f ? -32768.0f : x;
    x = (x > 32767.0f || x != x) ? 32767.0f : x;  // NaN codes as full scale
    return static_cast<int32_t>(x);              // truncation toward zero
}

inline float fromPCM16(int32_t s) { return static_cast<float>(s) / 32767.0f; }

inline int32_t clampPCM16(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// Codes one sample against the predictor; updates predictor, step and index like the decoder will.
inline uint32_t encodeSample(int32_t sample, int32_t& predictor, CoderState& state) {
    // Branch-free: speech gives the branch predictor nothing to learn. Each mask is all ones when
    // its bit is set.
    const int32_t step = state.step;
    int32_t d = sample - predictor;
    // The shift gives 0 or -1, and the next line uses it to take the absolute value. With step 7,
    // predictor 0 and sample 10: d = 10 takes the full step, the remaining 3 takes the half step
    // of 3, and nothing is left for the quarter. The code is 6, the predictor becomes 10 and the
    // next step is 13. Sample -10 gives code 14.
    const int32_t sign = d >> 31;
    d = (d ^ sign) - sign;
    // Starts at an eighth of the step, and every fraction is truncated on its own. decodeCode()
    // does the same, so the sums may not be merged into one multiplication.
    int32_t change = step >> 3;
    const int32_t m2 = -static_cast<int32_t>(d >= step);
    d -= step & m2;
    change += step & m2;
    const int32_t half = step >> 1;
    const int32_t m1 = -static_cast<int32_t>(d >= half);
    d -= half & m1;
    change += half & m1;
    const int32_t quarter = step >> 2;
    const int32_t m0 = -static_cast<int32_t>(d >= quarter);
    change += quarter & m0;
    const uint32_t code = static_cast<uint32_t>((sign & 8) | (m2 & 4) | (m1 & 2) | (m0 & 1));
    change = (change ^ sign) - sign;
    predictor = clampPCM16(predictor + change);
    state = kNext.next[state.index * 16 + code];
    return code;
}

// The code must be 0 to 15, as it selects a column of kNext; callers mask or shift the byte first.
inline void decodeCode(uint32_t code, int32_t& predictor, CoderState& state) {
    const int32_t step = state.step;
    int32_t change = step >> 3;
    change += (code & 4) ? step : 0;
    change += (code & 2) ? (step >> 1) : 0;
    change += (code & 1) ? (step >> 2) : 0;
    change = (code & 8) ? -change : change;
    predictor = clampPCM16(predictor + change);
    state = kNext.next[state.index * 16 + code];
}

}  // namespace

namespace KelIMAADPCMVoiceCodecV1170 {

std::vector<uint8_t> encodeFloat32Packet(std::span<const float> samples, uint16_t sampleRate) {
    const size_t n = samples.size();
    if (n == 0) return {};
    // The first sample needs no code, and an odd number of codes rounds up to a whole byte: 4
    // samples make 3 codes, 2 bytes, 14 with the header.
    const size_t codes = n - 1;
    std::vector<uint8_t> out(headerBytes + (codes + 1) / 2);
    uint8_t* p = out.data();

    int32_t predictor = toPCM16(samples[0]);
    CoderState state{kStepTable[0], 0};
    KelWireBytes::putU32(p, packetMagic);
    KelWireBytes::putU16(p + 4, static_cast<uint16_t>(std::min<size_t>(n, 65535)));
    KelWireBytes::putU16(p + 6, sampleRate);
    KelWireBytes::putU16(p + 8, static_cast<uint16_t>(static_cast<int16_t>(predictor)));
    p[10] = 0;
    p[11] = 0;

    uint8_t* code = p + headerBytes;
    const float* s = samples.data() + 1;
    size_t i = 0;
    // Written as i + 1 < codes so that a single-sample packet, with codes at 0, cannot wrap
    // around. The two calls stay separate statements because the second depends on the state left
    // by the first.
    for (; i + 1 < codes; i += 2) {
        const uint32_t lo = encodeSample(toPCM16(s[i]), predictor, state);
        const uint32_t hi = encodeSample(toPCM16(s[i + 1]), predictor, state);
        *code++ = static_cast<uint8_t>(lo | (hi << 4));
    }
    // A leftover code fills the low nibble and leaves the high one zero.
    if (i < codes) *code = static_cast<uint8_t>(encodeSample(toPCM16(s[i]), predictor, state));
    return out;
}

std::optional<KelDecodedVoiceV1170> decodeToFloat32(std::span<const uint8_t> bytes) {
    if (bytes.size() < headerBytes) return std::nullopt;
    const uint8_t* p = bytes.data();
    if (KelWireBytes::getU32(p) != packetMagic) return std::nullopt;
    const size_t count = KelWireBytes::getU16(p + 4);
    if (count == 0) return std::nullopt;

    KelDecodedVoiceV1170 result;
    result.sampleRate = KelWireBytes::getU16(p + 6);
    // The cast through int16_t restores the sign: 0xFFFF reads as -1, not 65535.
    int32_t predictor = static_cast<int16_t>(KelWireBytes::getU16(p + 8));
    // The byte can hold up to 255, while kStepTable ends at index 88.
    const uint32_t startIndex = std::min<uint32_t>(p[10], 88);
    CoderState state{kStepTable[startIndex], startIndex};

    // Never more samples than the bytes actually carry.
    const size_t codeBytes = bytes.size() - headerBytes;
    // A header claiming 100 samples with 10 code bytes yields 21. The result is at least 1, as
    // count is not zero, so out[0] exists.
    const size_t total = std::min<size_t>(count, 1 + 2 * static_cast<uint64_t>(codeBytes));
    result.samples.resize(total);
    float* out = result.samples.data();
    out[0] = fromPCM16(predictor);
    size_t produced = 1;
    const uint8_t* code = p + headerBytes;
    while (produced + 1 < total) {
        const uint32_t byte = *code++;
        decodeCode(byte & 0x0F, predictor, state);
        out[produced++] = fromPCM16(predictor);
        decodeCode(byte >> 4, predictor, state);
        out[produced++] = fromPCM16(predictor);
    }
    // Happens when total is even: for 4 samples, the raw one and one pair make 3, and the last
    // sits in a low nibble.
    if (produced < total) {
        decodeCode(*code & 0x0F, predictor, state);
        out[produced++] = fromPCM16(predictor);
    }
    return result;
}

double measureSNRDB(std::span<const float> original, std::span<const float> decoded) {
    const size_t n = std::min(original.size(), decoded.size());
    if (n == 0) return 0.0;
    double signal = 0.0;
    double noise = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const float diff = original[i] - decoded[i];
        signal += static_cast<double>(original[i]) * static_cast<double>(original[i]);
        noise += static_cast<double>(diff) * static_cast<double>(diff);
    }
    // Compares the summed squared error, not a mean, and comes before the division so that
    // identical inputs never divide by zero. A signal sum of 1 against a noise sum of 0.01 gives
    // 20 dB.
    if (noise <= 1e-12) return 99.0;
    return 10.0 * std::log10(signal / noise);
}

}  // namespace KelIMAADPCMVoiceCodecV1170
