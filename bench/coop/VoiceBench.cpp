// Voice codec throughput in samples per second and the proximity renderer in frames per second,
// single thread, on the 420 Hz test voice at 16 kHz.
#include <benchmark/benchmark.h>

#include "KestruneCreatorStudio/coop/KelIMAADPCMVoiceCodecV1170.h"
#include "KestruneCreatorStudio/coop/KelSpatialProximityVoiceDSPV1020.h"

namespace {

namespace Codec = KelIMAADPCMVoiceCodecV1170;
namespace DSP = KelSpatialProximityVoiceDSPV1020;

// Repeats one second of the test voice until the request is covered, then cuts it to length. With
// 16,000 samples a second, a request for 65,535 takes five copies (80,000) and drops the tail; 960
// takes a single copy. The loop ends only because the generated voice is not empty.
std::vector<float> block(int64_t samples) {
    std::vector<float> out;
    const auto voice = DSP::generateTestVoiceWave(420, 1.0f, 16000);
    while (out.size() < static_cast<size_t>(samples)) out.insert(out.end(), voice.begin(), voice.end());
    out.resize(static_cast<size_t>(samples));
    return out;
}

void BM_VoiceEncode(benchmark::State& state) {
    const auto samples = block(state.range(0));
    for (auto _ : state) {
        auto packet = Codec::encodeFloat32Packet(samples, 16000);
        // Handing the result's pointer to the benchmark keeps the compiler from dropping the
        // encode as unused work.
        benchmark::DoNotOptimize(packet.data());
    }
    // kIsRate divides this total by the elapsed time: 1,000 passes over 960 samples count as
    // 960,000.
    state.counters["samples/s"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                     benchmark::Counter::kIsRate);
}

void BM_VoiceDecode(benchmark::State& state) {
    // Encoded once, ahead of the timed loop, so the figure holds decoding alone.
    const auto packet = Codec::encodeFloat32Packet(block(state.range(0)), 16000);
    for (auto _ : state) {
        auto voice = Codec::decodeToFloat32(packet);
        benchmark::DoNotOptimize(voice->samples.data());
    }
    state.counters["samples/s"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                     benchmark::Counter::kIsRate);
}

void BM_ProximityDSP(benchmark::State& state) {
    const auto samples = block(state.range(0));
    for (auto _ : state) {
        auto mix = DSP::spatializeMonoVoice(samples, 16000, {0, 0, 0}, {1, 0, 0}, {5.2f, 0, -1}, {0, 0, -3}, 1,
                                            0.24f, 32);
        benchmark::DoNotOptimize(mix.stereoInterleavedPCM.data());
    }
    // Each mono input sample counts as one frame, so 16,000 frames/s would be real time for one
    // voice.
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                    benchmark::Counter::kIsRate);
}

}  // namespace

// 960 samples is one 60 ms voice packet; 65535 the largest packet.
BENCHMARK(BM_VoiceEncode)->Arg(960)->Arg(65535);
BENCHMARK(BM_VoiceDecode)->Arg(960)->Arg(65535);
BENCHMARK(BM_ProximityDSP)->Arg(960)->Arg(65535);

BENCHMARK_MAIN();
