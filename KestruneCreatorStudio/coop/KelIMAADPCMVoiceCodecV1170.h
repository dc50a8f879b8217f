#pragma once
// Voice packets of 4-bit IMA ADPCM, about a quarter of the size of 16-bit PCM.
//
// Packet (little-endian): magic "KSVC" (u32 0x4B535643, bytes 43 56 53 4B), sample count (u16,
// at most 65535), sample rate in Hz (u16), first sample raw (s16, the starting predictor), starting
// step index (u8, 0 when written), reserved (u8), then the codes of samples 2..n, two per byte,
// the earlier one in the low nibble. Samples scale by 32767 both ways. Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct KelDecodedVoiceV1170 {
    std::vector<float> samples;
    double sampleRate = 0.0;
};

namespace KelIMAADPCMVoiceCodecV1170 {

inline constexpr uint32_t packetMagic = 0x4B535643;
inline constexpr size_t headerBytes = 12;

// One packet of all the samples (empty for no samples). Past 65535 samples every sample is still
// coded while the count field says 65535. Out-of-range samples clamp; a NaN sample codes as 32767.
std::vector<uint8_t> encodeFloat32Packet(std::span<const float> samples, uint16_t sampleRate);

// The samples and the header's rate, or no value for fewer than 12 bytes, another magic or a count
// of 0. A packet cut short yields the samples its bytes hold; bytes past the count are ignored.
std::optional<KelDecodedVoiceV1170> decodeToFloat32(std::span<const uint8_t> bytes);

// 10 log10(signal / noise) in dB over the shorter length: 0 when that is empty, 99 when the noise
// is at most 1e-12, minus infinity for a silent reference against a different copy.
double measureSNRDB(std::span<const float> original, std::span<const float> decoded);

}  // namespace KelIMAADPCMVoiceCodecV1170
