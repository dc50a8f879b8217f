// Synthesis speed of each intensity state, as a multiple of real time ("xRealTime": seconds of
// stereo music rendered per second of wall time) for the four-second looping score.
#include <benchmark/benchmark.h>

#include "KestruneCreatorStudio/music/KelSoundKel4AdaptiveMusicEngineV950.h"

namespace {

void BM_SynthesizeScore(benchmark::State& state) {
    const auto musicState = allKelMusicIntensityStatesV950[size_t(state.range(0))];
    state.SetLabel(std::string(rawValue(musicState)));
    KelSoundKel4AdaptiveMusicEngineV950 engine;
    constexpr double seconds = KelSoundKel4AdaptiveMusicEngineV950::scoreDurationSec;
    for (auto _ : state) {
        auto buffer = engine.synthesizeStemBuffer(musicState, seconds, 44100.0);
        benchmark::DoNotOptimize(buffer.samplesL.data());
        benchmark::DoNotOptimize(buffer.snapshot.synthesizedPeakRMS);
    }
    state.counters["xRealTime"] = benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_SynthesizeScore)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
