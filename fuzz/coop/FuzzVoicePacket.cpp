// Any bytes either decode to voice or are refused, never more samples than the header counts or the
// bytes carry, each within the 16-bit scale; the decoded voice renders through the proximity DSP to
// one bounded stereo frame per sample; and decoded samples coded again from step index 0 decode
// back exactly (decode(encode(x)) == x) unless the predictor met the clamp.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "KestruneCreatorStudio/coop/KelIMAADPCMVoiceCodecV1170.h"
#include "KestruneCreatorStudio/coop/KelSpatialProximityVoiceDSPV1020.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace Codec = KelIMAADPCMVoiceCodecV1170;
    const std::span<const uint8_t> input(data, size);
    const auto voice = Codec::decodeToFloat32(input);
    if (!voice) return 0;

    const size_t count = static_cast<size_t>(data[4] | (data[5] << 8));
    const size_t carried = 1 + 2 * (size - 12);
    if (voice->samples.empty() || voice->samples.size() > count || voice->samples.size() > carried) std::abort();
    if (voice->samples.size() != std::min(count, carried)) std::abort();
    bool touchedClamp = false;
    for (float s : voice->samples) {
        if (!(s >= -32768.0f / 32767.0f && s <= 1.0f)) std::abort();
        if (s == 1.0f || s == -32768.0f / 32767.0f) touchedClamp = true;
    }
    if (voice->sampleRate != static_cast<double>(data[6] | (data[7] << 8))) std::abort();

    // Geometry from the packet's own bytes, so the fuzzer also explores the renderer.
    const float wet = static_cast<float>(data[11]) / 255.0f;
    const auto mix = KelSpatialProximityVoiceDSPV1020::spatializeMonoVoice(
        voice->samples, static_cast<float>(voice->sampleRate), {0, 0, 0}, {1, 0, 0},
        {static_cast<float>(static_cast<int8_t>(data[8])) * 0.25f, 0, static_cast<float>(static_cast<int8_t>(data[9]))},
        {0, 0, static_cast<float>(static_cast<int8_t>(data[10]))}, data[11] & 7, wet, 40.0f);
    if (mix.stereoInterleavedPCM.size() != 2 * voice->samples.size()) std::abort();
    for (float s : mix.stereoInterleavedPCM) {
        if (!(s >= -1.0f && s <= 1.0f)) std::abort();
    }
    if (!std::isfinite(mix.leftRMS) || !std::isfinite(mix.rightRMS) || !std::isfinite(mix.echoEnergy)) std::abort();

    if (data[10] == 0 && !touchedClamp) {
        const auto bytes = Codec::encodeFloat32Packet(voice->samples, static_cast<uint16_t>(voice->sampleRate));
        const auto again = Codec::decodeToFloat32(bytes);
        if (!again || again->samples != voice->samples || again->sampleRate != voice->sampleRate) std::abort();
    }
    return 0;
}
