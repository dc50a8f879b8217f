// Loading a vault of 1,000 raid maps, and publishing one map through to PostgreSQL and back to the
// main queue. The publish benchmark needs the server that `make bench` starts (scripts/with-postgres).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "KestruneCreatorStudio/coop/KelCloudKitUGCBrowserStoreV1175.h"
#include "KestruneCreatorStudio/coop/KelUGCVaultStorageV1175.h"
#include "platform/cloud/PostgresCloudService.h"
#include "platform/window/MainQueue.h"

namespace {

namespace fs = std::filesystem;
namespace Vault = KelUGCVaultStorageV1175;

fs::path freshFolder() {
    std::string pattern = (fs::temp_directory_path() / "kestrune-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// A map like the flagships: six props, a summary line, a distinct date.
KelUGCRaidMapRecordV1175 mapNumber(int i) {
    auto map = Vault::flagshipRaidPacks()[static_cast<size_t>(i % 3)];
    map.id = "bench-map-" + std::to_string(i);
    map.createdISO = Vault::isoTimestampUTC(std::chrono::system_clock::time_point{} + std::chrono::hours(i));
    while (map.placements.size() < 6) map.placements.push_back(map.placements.front());
    return map;
}

void BM_LoadLocalVault(benchmark::State& state) {
    const fs::path folder = freshFolder();
    for (int i = 0; i < state.range(0); ++i) Vault::saveLocally(mapNumber(i), folder);
    for (auto _ : state) {
        auto maps = Vault::loadLocalVault(folder);
        if (maps.size() != static_cast<size_t>(state.range(0))) state.SkipWithError("maps went missing");
        benchmark::DoNotOptimize(maps.data());
    }
    state.counters["maps/s"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                  benchmark::Counter::kIsRate);
    fs::remove_all(folder);
}

// One publication: vault save and reload, the cloud insert on the service's thread, the completion
// back on the main queue, the second save and reload.
void BM_PublishRoundTrip(benchmark::State& state) {
    const char* base = std::getenv("KESTRUNE_TEST_DATABASE");
    if (!base || !*base) {
        state.SkipWithError("KESTRUNE_TEST_DATABASE is not set: run through `make bench`");
        return;
    }
    const std::string schema = "bench_" + std::to_string(std::random_device{}());
    PostgresConnection admin(base);
    admin.execScript("CREATE SCHEMA " + schema);
    PostgresCloudSettings settings;
    settings.connectionString = std::string(base) + " options='-c search_path=" + schema + "'";
    const fs::path folder = freshFolder();
    auto store = KelCloudKitUGCBrowserStoreV1175::create(std::make_shared<PostgresCloudService>(settings), folder,
                                                         MainQueue::shared());
    const auto map = mapNumber(1);
    const std::string synced = "Synced '" + map.title + "' live to Cloud Public Vault!";
    for (auto _ : state) {
        store->publishRaidMap(map);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (store->statusMessage() != synced) {
            if (std::chrono::steady_clock::now() > deadline || store->statusMessage().find("pending") != std::string::npos) {
                state.SkipWithError("the publication did not reach the database");
                break;
            }
            if (MainQueue::shared().drain() == 0) std::this_thread::yield();
        }
        state.PauseTiming();
        store->clearDeployedMap();  // resets the status text
        state.ResumeTiming();
    }
    store.reset();
    admin.execScript("DROP SCHEMA " + schema + " CASCADE");
    fs::remove_all(folder);
}

}  // namespace

BENCHMARK(BM_LoadLocalVault)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PublishRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
