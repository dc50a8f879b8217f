// Four co-op players for 10 s on this machine, each a process of its own inside a network namespace
// this program makes (needs root): state at 20 Hz (the host calls every frame at 120 Hz) and a voice
// packet every 64 ms (a 16 kHz microphone from SDL's disk driver, 1024 frames a block).
// Reports packets lost, CPU per player, and the time from a microphone block's capture to its
// spatialized buffer being queued for playback on each other player.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "KestruneCreatorStudio/coop/KelSpatialProximityVoiceDSPV1020.h"
#include "tests/coop/CoopPeerHarness.h"

using namespace cooptest;

namespace {

struct Log {
    std::map<uint64_t, int64_t> captured;              // packet hash -> capture time (ns)
    std::vector<std::pair<uint64_t, int64_t>> played;  // packet hash, time queued (ns)
};

Log readLog(const fs::path& file) {
    Log log;
    std::ifstream in(file);
    std::string kind;
    uint64_t hash;
    int64_t t;
    while (in >> kind >> hash >> t) {
        if (kind == "cap") log.captured[hash] = t;
        if (kind == "play") log.played.emplace_back(hash, t);
    }
    return log;
}

void BM_FourPlayersTenSeconds(benchmark::State& state) {
    if (const auto why = netns::unavailable()) {
        state.SkipWithError(why->c_str());
        return;
    }
    for (auto _ : state) {
        netns::Namespace ns("bench");
        Folder folder("bench");
        // 13 s of speech-like tone, loud enough for every block to pass the silence gate; a pitch of
        // each player's own, so that packets match their sender by their bytes.
        std::vector<std::unique_ptr<Peer>> peers;
        const std::vector<std::string> names = {"p1", "p2", "p3", "p4"};
        for (size_t i = 0; i < names.size(); ++i) {
            const float pitchHz = 310.0f + 70.0f * float(i);
            const auto tone = KelSpatialProximityVoiceDSPV1020::generateTestVoiceWave(pitchHz, 13.0f, 16000);
            peers.push_back(std::make_unique<Peer>(ns, folder, names[i], tone, std::vector<std::string>{},
                                                   (folder.path / ("log-" + names[i] + ".txt")).string()));
        }
        for (auto& p : peers) p->cmd("open BENCH-4");
        for (auto& p : peers) {
            if (!p->waitFor([](const Json& d) { return d["connectedPeerNames"].size() == 3; },
                            std::chrono::seconds(30))) {
                state.SkipWithError("the four players did not all meet");
                return;
            }
        }
        for (auto& p : peers) p->cmd("mic on");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<Json> before;
        for (auto& p : peers) before.push_back(p->dump());
        for (size_t i = 0; i < peers.size(); ++i) {
            peers[i]->cmd("stream 120 10 " + std::to_string(i) + " 1.7 -14");
        }
        for (auto& p : peers) p->expectLine("streamed", std::chrono::seconds(30));
        std::vector<Json> after;
        for (auto& p : peers) after.push_back(p->dump());
        for (auto& p : peers) p->cmd("mic off");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<Json> last;
        for (auto& p : peers) last.push_back(p->dump());
        peers.clear();  // the players quit and close their logs

        // State: every packet one player sends should reach the three others.
        int64_t stateSent = 0, stateReceived = 0;
        for (size_t i = 0; i < names.size(); ++i) stateSent += last[i]["sentState"].get<int64_t>();
        for (size_t i = 0; i < names.size(); ++i) {
            for (const auto& [from, n] : last[i]["receivedStateFrom"].items()) stateReceived += n.get<int64_t>();
        }
        const int64_t stateLost = stateSent * 3 - stateReceived;

        // Voice: packets captured while all four were listening, matched by their bytes.
        std::vector<Log> logs;
        for (const auto& n : names) logs.push_back(readLog(folder.path / ("log-" + n + ".txt")));
        int64_t windowStart = 0, windowEnd = INT64_MAX;
        for (const auto& l : logs) {
            if (l.captured.empty()) continue;
            int64_t first = INT64_MAX, lastCap = 0;
            for (const auto& [h, t] : l.captured) first = std::min(first, t), lastCap = std::max(lastCap, t);
            windowStart = std::max(windowStart, first + 200'000'000);
            windowEnd = std::min(windowEnd, lastCap - 200'000'000);
        }
        std::map<uint64_t, int> senders;  // a packet captured by two players would be ambiguous
        for (const auto& l : logs) {
            for (const auto& [h, t] : l.captured) ++senders[h];
        }
        int64_t voiceExpected = 0, voiceHeard = 0;
        std::vector<double> latencyMs;
        for (size_t s = 0; s < logs.size(); ++s) {
            for (const auto& [hash, t] : logs[s].captured) {
                if (t < windowStart || t > windowEnd || senders[hash] > 1) continue;
                for (size_t r = 0; r < logs.size(); ++r) {
                    if (r == s) continue;
                    ++voiceExpected;
                    for (const auto& [h, pt] : logs[r].played) {
                        if (h == hash) {
                            ++voiceHeard;
                            latencyMs.push_back(double(pt - t) / 1e6);
                            break;
                        }
                    }
                }
            }
        }
        std::sort(latencyMs.begin(), latencyMs.end());
        const auto pct = [&](double q) {
            return latencyMs.empty() ? 0.0 : latencyMs[std::min(latencyMs.size() - 1, size_t(q * double(latencyMs.size())))];
        };
        double cpuMax = 0, cpuSum = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            const double cpu = after[i]["cpuSeconds"].get<double>() - before[i]["cpuSeconds"].get<double>();
            const double wall = after[i]["wallSeconds"].get<double>() - before[i]["wallSeconds"].get<double>();
            const double percent = wall > 0 ? 100.0 * cpu / wall : 0;
            cpuMax = std::max(cpuMax, percent);
            cpuSum += percent;
        }
        state.counters["state_sent"] = double(stateSent);
        state.counters["state_deliveries_lost"] = double(stateLost);
        state.counters["voice_deliveries"] = double(voiceExpected);
        state.counters["voice_deliveries_lost"] = double(voiceExpected - voiceHeard);
        state.counters["cpu_pct_mean"] = cpuSum / double(names.size());
        state.counters["cpu_pct_max"] = cpuMax;
        state.counters["lat_ms_p50"] = pct(0.5);
        state.counters["lat_ms_p99"] = pct(0.99);
        state.counters["lat_ms_max"] = latencyMs.empty() ? 0.0 : latencyMs.back();
    }
}

}  // namespace

BENCHMARK(BM_FourPlayersTenSeconds)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
