// Co-op players on this machine, each a process of its own inside a network namespace this program
// makes (needs root), hearing each other through SDL's disk audio driver in real time.
//
// BM_ThreeSpeakersThirtySeconds: four players of one room. First 5 s idle (room open, microphones
// off): `idle_cpu_percent` is the busiest player's share of one core. Then three talk at once for
// 30 s (a 16 kHz microphone, 1024 frames a block, state sent by a 120 Hz frame loop) while all four
// listen: `talking_cpu_percent`, state packets lost, and `heard_p99_ms`, the delay from a microphone block's capture to
// the moment its first frame leaves the listener's mixer, over every listener; the p99 of the first
// and the last 10 s show whether the delay grows.
//
// BM_VoiceFloodMemory: a connected peer sends 1,000 voice packets of 65,535 samples (33 KB, 4 s of
// sound each) to a listening player: `flood_rss_growth_kb` is how much the listener's resident
// memory grew, and `flood_rss_growth_second_kb` how much more a second flood as large added.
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
    std::vector<std::pair<uint64_t, int64_t>> played;  // packet hash, time its first frame was mixed (ns)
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

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

double cpuPercent(const Json& before, const Json& after) {
    const double cpu = after["cpuSeconds"].get<double>() - before["cpuSeconds"].get<double>();
    const double wall = after["wallSeconds"].get<double>() - before["wallSeconds"].get<double>();
    return wall > 0 ? 100.0 * cpu / wall : 0;
}

bool allMeet(std::vector<std::unique_ptr<Peer>>& peers, size_t others) {
    for (auto& p : peers) {
        if (!p->waitFor([&](const Json& d) { return d["connectedPeerNames"].size() == others; },
                        std::chrono::seconds(40))) {
            return false;
        }
    }
    return true;
}

void BM_ThreeSpeakersThirtySeconds(benchmark::State& state) {
    if (const auto why = netns::unavailable()) {
        state.SkipWithError(why->c_str());
        return;
    }
    for (auto _ : state) {
        netns::Namespace ns("bench");
        Folder folder("bench");
        std::vector<std::unique_ptr<Peer>> peers;
        const std::vector<std::string> names = {"p1", "p2", "p3", "p4"};
        // 45 s of speech-like tone for each speaker (a pitch of its own, so packets match their
        // sender by their bytes); the fourth player's microphone is silent.
        for (size_t i = 0; i < names.size(); ++i) {
            std::vector<float> mic;
            if (i < 3) mic = KelSpatialProximityVoiceDSPV1020::generateTestVoiceWave(310.0f + 70.0f * float(i), 45.0f, 16000);
            peers.push_back(std::make_unique<Peer>(ns, folder, names[i], mic, std::vector<std::string>{},
                                                   (folder.path / ("log-" + names[i] + ".txt")).string()));
        }
        for (auto& p : peers) p->cmd("open BENCH-4");
        if (!allMeet(peers, 3)) {
            state.SkipWithError("the four players did not all meet");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::vector<Json> idleStart, idleEnd;
        for (auto& p : peers) idleStart.push_back(p->dump());
        std::this_thread::sleep_for(std::chrono::seconds(5));
        for (auto& p : peers) idleEnd.push_back(p->dump());

        for (auto& p : peers) p->cmd("mic on");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<Json> talkStart, talkEnd;
        for (auto& p : peers) talkStart.push_back(p->dump());
        const int64_t talkStartNs = [] {
            timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
        }();
        for (size_t i = 0; i < peers.size(); ++i) peers[i]->cmd("stream 120 30 " + std::to_string(i) + " 1.7 -14");
        for (auto& p : peers) p->expectLine("streamed", std::chrono::seconds(60));
        for (auto& p : peers) talkEnd.push_back(p->dump());
        for (auto& p : peers) p->cmd("mic off");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        peers.clear();  // the players quit and close their logs

        // State: every packet one player sends should reach the three others.
        int64_t stateSent = 0, stateReceived = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            stateSent += talkEnd[i]["sentState"].get<int64_t>();
            for (const auto& [from, n] : talkEnd[i]["receivedStateFrom"].items()) stateReceived += n.get<int64_t>();
        }
        state.counters["state_sent"] = double(stateSent);
        state.counters["state_deliveries_lost"] = double(stateSent * 3 - stateReceived);

        std::vector<Log> logs;
        for (const auto& n : names) logs.push_back(readLog(folder.path / ("log-" + n + ".txt")));
        std::vector<double> all, first, last;
        int64_t expected = 0, heard = 0;
        const int64_t talkEndNs = talkStartNs + 30'000'000'000;
        for (size_t s = 0; s < logs.size(); ++s) {
            for (const auto& [hash, t] : logs[s].captured) {
                if (t < talkStartNs + 500'000'000 || t > talkEndNs - 500'000'000) continue;
                for (size_t r = 0; r < logs.size(); ++r) {
                    if (r == s) continue;
                    ++expected;
                    for (const auto& [h, pt] : logs[r].played) {
                        if (h != hash) continue;
                        ++heard;
                        const double ms = double(pt - t) / 1e6;
                        all.push_back(ms);
                        if (t < talkStartNs + 10'000'000'000) first.push_back(ms);
                        if (t > talkEndNs - 10'000'000'000) last.push_back(ms);
                        break;
                    }
                }
            }
        }
        double idleMax = 0, talkMax = 0, talkSum = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            idleMax = std::max(idleMax, cpuPercent(idleStart[i], idleEnd[i]));
            const double t = cpuPercent(talkStart[i], talkEnd[i]);
            talkMax = std::max(talkMax, t);
            talkSum += t;
        }
        state.counters["idle_cpu_percent"] = idleMax;
        state.counters["talking_cpu_percent"] = talkMax;
        state.counters["talking_cpu_percent_mean"] = talkSum / double(names.size());
        state.counters["heard_p50_ms"] = percentile(all, 0.5);
        state.counters["heard_p99_ms"] = percentile(all, 0.99);
        state.counters["heard_max_ms"] = all.empty() ? 0.0 : *std::max_element(all.begin(), all.end());
        state.counters["heard_p99_first10s_ms"] = percentile(first, 0.99);
        state.counters["heard_p99_last10s_ms"] = percentile(last, 0.99);
        state.counters["voice_deliveries"] = double(expected);
        state.counters["voice_deliveries_unheard"] = double(expected - heard);
    }
}

void BM_VoiceFloodMemory(benchmark::State& state) {
    if (const auto why = netns::unavailable()) {
        state.SkipWithError(why->c_str());
        return;
    }
    for (auto _ : state) {
        netns::Namespace ns("flood");
        Folder folder("flood");
        Peer listener(ns, folder, "listener");
        Peer rogue(ns, folder, "rogue");
        listener.cmd("mic on");
        rogue.cmd("rogue NYC-6AVE NYC-6AVE");
        if (!listener.waitFor([](const Json& d) { return d["connectedPeerNames"].size() == 1; },
                              std::chrono::seconds(20))) {
            state.SkipWithError("the rogue did not get in");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const Json before = listener.dump();
        rogue.cmd("rogue-flood 1000 65535");
        rogue.expectLine("flooded", std::chrono::seconds(120));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const Json after = listener.dump();
        // A second flood as large: memory that is bounded does not grow again.
        rogue.cmd("rogue-flood 1000 65535");
        rogue.expectLine("flooded", std::chrono::seconds(120));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const Json again = listener.dump();
        state.counters["flood_packets_received"] =
            double(again["receivedVoice"].get<int64_t>() - before["receivedVoice"].get<int64_t>());
        state.counters["flood_rss_before_kb"] = double(before["rssKb"].get<int64_t>());
        state.counters["flood_rss_growth_kb"] = double(after["rssKb"].get<int64_t>() - before["rssKb"].get<int64_t>());
        state.counters["flood_rss_growth_second_kb"] =
            double(again["rssKb"].get<int64_t>() - after["rssKb"].get<int64_t>());
    }
}

}  // namespace

BENCHMARK(BM_ThreeSpeakersThirtySeconds)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_VoiceFloodMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
