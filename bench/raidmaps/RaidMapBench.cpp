// Raid maps against a real vault folder and the PostgreSQL server that `make bench` starts
// (scripts/with-postgres): loading the vault, what a publish costs the main thread with 10,000
// maps, the cloud round trip beside pgbench running the same statement in the same run, and a
// day's top ten among 10,000,000 scores.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <random>
#include <regex>
#include <thread>

#include "KestruneCreatorStudio/coop/KelCloudKitUGCBrowserStoreV1175.h"
#include "KestruneCreatorStudio/coop/KelDailySeededManhattanRaidV1250.h"
#include "KestruneCreatorStudio/coop/KelUGCVaultStorageV1175.h"
#include "platform/cloud/CloudSql.h"
#include "platform/cloud/PostgresCloudService.h"
#include "platform/core/Uuid.h"
#include "platform/json/StrictJson.h"
#include "platform/window/MainQueue.h"

namespace {

namespace fs = std::filesystem;
namespace Vault = KelUGCVaultStorageV1175;
using Clock = std::chrono::steady_clock;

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

// A folder of `count` maps, made once per count for the whole run.
const fs::path& vaultOf(int count) {
    static std::map<int, fs::path> folders;
    auto& folder = folders[count];
    if (folder.empty()) {
        folder = freshFolder();
        for (int i = 0; i < count; ++i) Vault::saveLocally(mapNumber(i), folder);
    }
    return folder;
}

const char* testDatabase() {
    const char* base = std::getenv("KESTRUNE_TEST_DATABASE");
    return base && *base ? base : nullptr;
}

// A schema of its own on the bench server, dropped at exit.
struct BenchSchema {
    std::string name = "bench_" + Uuid::random().hexDigits().substr(0, 12);
    std::unique_ptr<PostgresConnection> admin;

    explicit BenchSchema(const char* base) {
        admin = std::make_unique<PostgresConnection>(base, PostgresTimeouts{std::chrono::seconds(5), std::chrono::minutes(30)});
        admin->execScript("CREATE SCHEMA " + name);
    }
    ~BenchSchema() {
        if (admin->usable()) admin->execScript("DROP SCHEMA " + name + " CASCADE");
    }
    std::string connectionString(const char* base) const {
        return std::string(base) + " options='-c search_path=" + name + "'";
    }
    PostgresCloudSettings settings(const char* base) const {
        PostgresCloudSettings s;
        s.connectionString = connectionString(base);
        s.player = LocalPlayer("BENCH");
        return s;
    }
};

BenchSchema& schema() {
    static BenchSchema s(testDatabase());
    return s;
}

double cloudSaveMs = 0, publishMs = 0, pgbenchMs = 0;

// Lets the cloud service make its tables in the bench schema; the error text, if any.
std::optional<std::string> makeTables() {
    PostgresCloudService service(schema().settings(testDatabase()));
    std::promise<std::optional<std::string>> done;
    service.saveRecord({"Setup", "setup-" + Uuid::random().uuidString(), {}},
                       [&](std::optional<std::string> e) { done.set_value(std::move(e)); });
    return done.get_future().get();
}

void BM_LoadLocalVault(benchmark::State& state) {
    const fs::path& folder = vaultOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto maps = Vault::loadLocalVault(folder);
        if (maps.size() != static_cast<size_t>(state.range(0))) state.SkipWithError("maps went missing");
        benchmark::DoNotOptimize(maps.data());
    }
    state.counters["maps/s"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                  benchmark::Counter::kIsRate);
}

// One vault save into a folder of `range` maps (encode, write, flush, rename).
void BM_SaveLocally(benchmark::State& state) {
    const fs::path& folder = vaultOf(static_cast<int>(state.range(0)));
    auto map = mapNumber(77);
    map.id = "bench-saved";
    for (auto _ : state) Vault::saveLocally(map, folder);
    fs::remove(folder / "bench-saved.json");
}

// What one publish costs the main thread over a vault of 10,000 maps: the publish call (local save,
// list update) plus the main-queue task of its completion (second save, list update). The wait
// for the database in between is not the main thread's.
void BM_PublishMainThreadCost(benchmark::State& state) {
    if (!testDatabase()) return state.SkipWithError("KESTRUNE_TEST_DATABASE is not set: run through `make bench`");
    const fs::path folder = freshFolder();
    fs::copy(vaultOf(static_cast<int>(state.range(0))), folder, fs::copy_options::recursive);
    auto store = KelCloudKitUGCBrowserStoreV1175::create(
        std::make_shared<PostgresCloudService>(schema().settings(testDatabase())), folder, MainQueue::shared());
    auto map = mapNumber(77);
    map.id = "bench-published";
    const std::string synced = "Synced '" + map.title + "' live to Cloud Public Vault!";
    double callMs = 0, completionMs = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        store->publishRaidMap(map);
        const auto call = Clock::now() - t0;
        Clock::duration completion{};
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (store->statusMessage() != synced) {
            if (Clock::now() > deadline || store->statusMessage().find("pending") != std::string::npos) {
                state.SkipWithError("the publication did not reach the database");
                break;
            }
            t0 = Clock::now();
            const int ran = MainQueue::shared().drain();
            if (ran > 0) completion += Clock::now() - t0;
            else std::this_thread::yield();
        }
        state.SetIterationTime(std::chrono::duration<double>(call + completion).count());
        callMs += std::chrono::duration<double, std::milli>(call).count();
        completionMs += std::chrono::duration<double, std::milli>(completion).count();
        store->clearDeployedMap();  // resets the status text
    }
    const auto n = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["call_ms"] = callMs / n;
    state.counters["completion_ms"] = completionMs / n;
    state.counters["maps"] = static_cast<double>(store->maps().size());
    store.reset();
    fs::remove_all(folder);
}

// The fields of one published map, as the store sends them.
std::vector<std::pair<std::string, std::string>> publishedFields() {
    const auto map = mapNumber(1);
    return {{"mapID", map.id},
            {"title", map.title},
            {"author", map.authorCallsign},
            {"district", map.district},
            {"payloadJSON", StrictJson::dumpCompact(map.toJson())}};
}

// One cloud save from the call to its completion, the upsert of a new map's record. The time ends
// when the completion runs (on the service's thread), as the frame loop would see it next; how
// long this bench's own thread then takes to wake is not the service's.
void BM_CloudSaveRoundTrip(benchmark::State& state) {
    if (!testDatabase()) return state.SkipWithError("KESTRUNE_TEST_DATABASE is not set: run through `make bench`");
    PostgresCloudService service(schema().settings(testDatabase()));
    const auto fields = publishedFields();
    auto once = [&](Clock::duration& took) {
        const std::string name = Uuid::random().uuidString();
        std::promise<std::optional<std::string>> done;
        auto result = done.get_future();
        const auto started = Clock::now();
        service.saveRecord({Vault::recordType, name, fields, "bench-" + name},
                           [&done, &took, started](std::optional<std::string> e) {
                               took = Clock::now() - started;
                               done.set_value(std::move(e));
                           });
        return result.get();
    };
    Clock::duration took{};
    if (auto error = once(took)) return state.SkipWithError(error->c_str());  // tables made, statement prepared
    for (auto _ : state) {
        if (auto error = once(took)) {
            state.SkipWithError(error->c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(took).count());
    }
}

// A whole publication with a real vault of one map: save, cloud upsert, completion through the
// main queue, second save.
void BM_PublishRoundTrip(benchmark::State& state) {
    if (!testDatabase()) return state.SkipWithError("KESTRUNE_TEST_DATABASE is not set: run through `make bench`");
    const fs::path folder = freshFolder();
    auto store = KelCloudKitUGCBrowserStoreV1175::create(
        std::make_shared<PostgresCloudService>(schema().settings(testDatabase())), folder, MainQueue::shared());
    const auto map = mapNumber(1);
    const std::string synced = "Synced '" + map.title + "' live to Cloud Public Vault!";
    for (auto _ : state) {
        store->publishRaidMap(map);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (store->statusMessage() != synced) {
            if (Clock::now() > deadline || store->statusMessage().find("pending") != std::string::npos) {
                state.SkipWithError("the publication did not reach the database");
                break;
            }
            if (MainQueue::shared().drain() == 0) std::this_thread::yield();
        }
        state.PauseTiming();
        store->clearDeployedMap();
        state.ResumeTiming();
    }
    store.reset();
    fs::remove_all(folder);
}

// `text` as a SQL literal that pgbench leaves alone: its ':' would read as variables.
std::string pgbenchLiteral(const std::string& text) {
    std::string out = "U&'";
    for (char c : text) {
        if (c == '\'') out += "''";
        else if (c == '\\') out += "\\\\";
        else if (c == ':') out += "\\003A";
        else out += c;
    }
    return out + "'";
}

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// pgbench running the cloud save's own statement, prepared, over one connection, as a new record
// each time; its "latency average" is the iteration time.
void BM_PgbenchSameInsert(benchmark::State& state) {
    if (!testDatabase()) return state.SkipWithError("KESTRUNE_TEST_DATABASE is not set: run through `make bench`");
    if (auto error = makeTables()) return state.SkipWithError(error->c_str());
    nlohmann::json fields = nlohmann::json::object();
    for (const auto& [k, v] : publishedFields()) fields[k] = v;
    std::string sql = CloudSql::upsertRecord;
    const auto replace = [&](const std::string& from, const std::string& to) {
        sql.replace(sql.find(from), from.size(), to);
    };
    replace("$1", "'pgbench-' || CAST(:n AS text)");
    replace("$2", pgbenchLiteral(Vault::recordType));
    replace("$3", pgbenchLiteral(fields.dump()));
    replace("$4", "'pgbench-' || CAST(:n AS text)");
    const fs::path script = freshFolder() / "same-insert.sql";
    std::ofstream(script) << "\\set n random(1, 2000000000)\n" << sql << ";\n";
    const std::string command = "pgbench -n -M prepared -c 1 -j 1 -t " + std::to_string(state.range(0)) + " -f " +
                                shellQuoted(script.string()) + " " +
                                shellQuoted(schema().connectionString(testDatabase())) + " 2>&1";
    for (auto _ : state) {
        std::string output;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
            ::pclose(pipe);
        }
        std::smatch m;
        if (!std::regex_search(output, m, std::regex("latency average = ([0-9.]+) ms"))) {
            state.SkipWithError(("pgbench failed: " + output).c_str());
            break;
        }
        pgbenchMs = std::stod(m[1]);
        state.SetIterationTime(pgbenchMs / 1000.0);
    }
    fs::remove_all(script.parent_path());
}

// A day's ten best among 10,000,000 scores: 1,000 days of 10,000 scores each, and a new day of 5.
void BM_DailyTopTen(benchmark::State& state) {
    if (!testDatabase()) return state.SkipWithError("KESTRUNE_TEST_DATABASE is not set: run through `make bench`");
    static PostgresCloudService service(schema().settings(testDatabase()));
    const std::string board = KelDailySeededManhattanRaidV1250::dailyLeaderboardID;
    static bool loaded = [&] {
        std::promise<std::optional<std::string>> done;
        service.submitScore({1, 0, "SETUP", {board}, "2027-01-01", "setup"},
                            [&](std::optional<std::string> e) { done.set_value(e); });  // makes the tables
        if (auto error = done.get_future().get()) throw std::runtime_error(*error);
        const auto started = Clock::now();
        auto& admin = *schema().admin;
        admin.execScript("SET search_path TO " + schema().name);
        // Day by day, as a real board fills: each day's index entries then land close together.
        admin.exec("INSERT INTO leaderboard_scores (leaderboard_id, player_name, score, context, raid_date) "
                   "SELECT $1, 'P' || k, (k * 7919 + d * 31) % 1000003, k % 65536, DATE '2024-01-01' + d "
                   "FROM generate_series(0, 999) AS d, generate_series(1, 10000) AS k WHERE d * 10000 + k <= 9999995",
                   {board});
        admin.exec("INSERT INTO leaderboard_scores (leaderboard_id, player_name, score, context, raid_date) "
                   "SELECT $1, 'N' || i, i * 10, 0, DATE '2027-01-01' FROM generate_series(1, 4) AS i", {board});
        admin.execScript("ANALYZE leaderboard_scores");
        std::cerr << "10,000,000 scores set up in "
                  << std::chrono::duration<double>(Clock::now() - started).count() << " s\n";
        for (const char* day : {"2027-01-01", "2024-06-01"}) {
            std::cerr << "plan for " << day << ":\n";
            for (const auto& row : admin.exec(std::string("EXPLAIN ") + CloudSql::topScoresOfDay, {board, day, "10"}))
                std::cerr << "  " << row.at(0).value_or("") << "\n";
        }
        return true;
    }();
    benchmark::DoNotOptimize(loaded);
    const std::string day = state.range(0) == 0 ? "2027-01-01" : "2024-06-01";
    size_t rows = 0;
    for (auto _ : state) {
        std::promise<std::optional<std::string>> done;
        auto result = done.get_future();
        service.loadTopScores(board, day, 10, [&](std::vector<LeaderboardEntry> entries, std::optional<std::string> e) {
            rows = entries.size();
            done.set_value(e);
        });
        if (auto error = result.get()) {
            state.SkipWithError(error->c_str());
            break;
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.SetLabel(state.range(0) == 0 ? "new day, 5 scores" : "full day, 10,000 scores");
}

// Keeps the per-iteration times of the cloud and publish round trips for the closing comparison.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            const double ms = run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMillisecond ? 1.0 : 1e-3);
            const std::string name = run.benchmark_name();
            if (name.rfind("BM_CloudSaveRoundTrip", 0) == 0) cloudSaveMs = ms;
            if (name.rfind("BM_PublishRoundTrip", 0) == 0) publishMs = ms;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

BENCHMARK(BM_LoadLocalVault)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveLocally)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PublishMainThreadCost)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);
BENCHMARK(BM_CloudSaveRoundTrip)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PublishRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PgbenchSameInsert)->Arg(2000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_DailyTopTen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (pgbenchMs > 0 && cloudSaveMs > 0) {
        std::printf("cloud save round trip %.3f ms, pgbench same insert %.3f ms: ratio %.2f\n", cloudSaveMs, pgbenchMs,
                    cloudSaveMs / pgbenchMs);
        if (publishMs > 0)
            std::printf("whole publish round trip %.3f ms (two vault writes included): ratio %.2f\n", publishMs,
                        publishMs / pgbenchMs);
    }
    benchmark::Shutdown();
    return 0;
}
