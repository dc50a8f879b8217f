// Drives per second of the golf drive kernel for a driver launch, single thread.
#include <benchmark/benchmark.h>

#include "KestruneSimCore/SimGolfFlightKernel.h"

// Times simulateDrive on one fixed set of launch inputs. Inputs and result go through
// DoNotOptimize on each pass, so the compiler can neither fold the constants into a precomputed
// answer nor drop the call. One iteration counts as one drive.
static void BM_SimulateDriveDriver(benchmark::State& state) {
    double speed = 70.0;
    double launch = 11.0;
    double spin = 2600.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(speed);
        benchmark::DoNotOptimize(launch);
        benchmark::DoNotOptimize(spin);
        SimGolfShotResult r = SimGolfFlightKernel::simulateDrive(speed, launch, spin, 9.81, 1.225, SimVec3::zero);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["drives_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SimulateDriveDriver);

BENCHMARK_MAIN();
