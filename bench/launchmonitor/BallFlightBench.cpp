// Shots per second of the flight model over a flat fairway, single thread.
#include <benchmark/benchmark.h>

#include "KestruneLaunchMonitorIO/TourBallFlightPhysics.h"

namespace {

// Times one simulated shot per iteration for the given club. The packet is built once before the
// loop and the terrain callback returns the same fairway sample everywhere, so the flight model
// dominates the figure.
void flyCannedShot(benchmark::State& state, const char* club) {
    const OpenConnectShotPacket packet = TourBallFlightPhysics::samplePacket(club, 1);
    auto flat = [](float, float) { return GolfTerrainSample{0.0f, GolfSurfaceLie::fairway}; };
    const std::array<float, 3> pin{0.0f, 0.0f, -400.0f};
    for (auto _ : state) {
        TourShotSimulationResult r = TourBallFlightPhysics::simulateShot(
            packet, club, {0.0f, 0.0f, 0.0f}, 0.0f, {1.5, 0.0, 2.0}, 0.0, 10.0, pin, flat);
        benchmark::DoNotOptimize(r);
    }
    // The rate divides iterations by CPU time: 5,000 shots in 2 s show as 2,500 shots/s.
    state.counters["shots/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DriverShot(benchmark::State& state) { flyCannedShot(state, "DR"); }
void BM_SevenIronShot(benchmark::State& state) { flyCannedShot(state, "7I"); }

BENCHMARK(BM_DriverShot);
BENCHMARK(BM_SevenIronShot);

}  // namespace

BENCHMARK_MAIN();
