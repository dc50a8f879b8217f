// Load on the Open Connect server over loopback: closed-loop round trips from 1 and 16 connections
// (replies per second, p50 and p99 reply latency), resident memory across 100,000 messages, and the
// splitter plus decoder on their own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KestruneLaunchMonitorIO/OpenConnectStreamSplitter.h"
#include "KestruneLaunchMonitorIO/OpenConnectTCPServer.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string shotJson(int64_t shotNumber) {
    return R"({"DeviceID":"Bench Bridge","Units":"Yards","ShotNumber":)" + std::to_string(shotNumber) +
           R"(,"APIversion":"1","BallData":{"Speed":148.5,"SpinAxis":-2.5,"TotalSpin":2750.0,"HLA":1.2,"VLA":11.8},)"
           R"("ClubData":{"Speed":104.0},"ShotDataOptions":{"ContainsBallData":true,"IsHeartBeat":false}})"
           "\n";
}

// One blocking connector: writes a message, reads until its whole reply is in.
class BenchPeer {
public:
    explicit BenchPeer(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot connect to the server");
        }
    }
    ~BenchPeer() { ::close(fd_); }

    bool roundTrip(const std::string& message) {
        if (::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size())) {
            return false;
        }
        values_.clear();
        while (values_.empty()) {
            ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
            if (n <= 0) return false;
            splitter_.feed({buffer_, static_cast<std::size_t>(n)}, values_);
        }
        return true;
    }

private:
    int fd_ = -1;
    char buffer_[4096];
    OpenConnectStreamSplitter splitter_;
    std::vector<std::string> values_;
};

struct LoadResult {
    std::size_t replies = 0;
    double seconds = 0.0;
    double p50Us = 0.0;
    double p99Us = 0.0;
};

// Runs `connections` connectors side by side, each doing `messagesEach` closed-loop round trips.
LoadResult runLoad(uint16_t port, int connections, int messagesEach) {
    std::vector<std::vector<float>> latencies(static_cast<std::size_t>(connections));
    std::vector<std::unique_ptr<BenchPeer>> peers;
    for (int i = 0; i < connections; ++i) peers.push_back(std::make_unique<BenchPeer>(port));
    std::vector<std::string> messages;
    for (int i = 0; i < 64; ++i) messages.push_back(shotJson(i));

    std::atomic<int> failures{0};
    const auto begin = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            auto& mine = latencies[static_cast<std::size_t>(c)];
            mine.reserve(static_cast<std::size_t>(messagesEach));
            for (int m = 0; m < messagesEach; ++m) {
                const auto sent = Clock::now();
                if (!peers[static_cast<std::size_t>(c)]->roundTrip(messages[static_cast<std::size_t>(m % 64)])) {
                    ++failures;
                    return;
                }
                mine.push_back(std::chrono::duration<float, std::micro>(Clock::now() - sent).count());
            }
        });
    }
    for (auto& t : threads) t.join();
    LoadResult result;
    result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (failures > 0) throw std::runtime_error("a round trip failed");
    std::vector<float> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    result.replies = all.size();
    result.p50Us = all[all.size() / 2];
    result.p99Us = all[all.size() * 99 / 100];
    return result;
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

void BM_OpenConnectRoundTrips(benchmark::State& state) {
    const int connections = static_cast<int>(state.range(0));
    const int messagesEach = 40000 / connections;
    std::atomic<int64_t> delivered{0};
    auto server = std::make_shared<OpenConnectTCPServer>(0);
    server->setOnShotReceived([&delivered](const OpenConnectShotPacket&) { ++delivered; });
    const uint16_t port = server->start();
    LoadResult result;
    for (auto _ : state) {
        result = runLoad(port, connections, messagesEach);
        state.SetIterationTime(result.seconds);
    }
    server->stop();
    state.counters["replies_per_s"] = static_cast<double>(result.replies) / result.seconds;
    state.counters["p50_us"] = result.p50Us;
    state.counters["p99_us"] = result.p99Us;
    state.counters["delivered"] = static_cast<double>(delivered.load());
}
BENCHMARK(BM_OpenConnectRoundTrips)->Arg(1)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenConnectResidentMemory(benchmark::State& state) {
    std::atomic<int64_t> delivered{0};
    auto server = std::make_shared<OpenConnectTCPServer>(0);
    server->setOnShotReceived([&delivered](const OpenConnectShotPacket&) { ++delivered; });
    const uint16_t port = server->start();
    // Warm up allocator pools, thread stacks and the latency arrays so that only growth from the
    // messages shows.
    runLoad(port, 16, 100000 / 16);
    const int64_t warmUp = delivered.load();
    const long before = residentKiB();
    long afterFirst = 0;
    long afterSecond = 0;
    for (auto _ : state) {
        // Two rounds: a leak grows with each, pool warm-up only with the first.
        auto first = runLoad(port, 16, 100000 / 16);
        afterFirst = residentKiB();
        auto second = runLoad(port, 16, 100000 / 16);
        afterSecond = residentKiB();
        state.SetIterationTime(first.seconds + second.seconds);
    }
    server->stop();
    state.counters["rss_before_kib"] = static_cast<double>(before);
    state.counters["rss_after_100k_kib"] = static_cast<double>(afterFirst);
    state.counters["rss_after_200k_kib"] = static_cast<double>(afterSecond);
    state.counters["messages"] = static_cast<double>(delivered.load() - warmUp);
}
BENCHMARK(BM_OpenConnectResidentMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The splitter alone on a stream of shots, in MB/s.
void BM_OpenConnectSplit(benchmark::State& state) {
    const std::size_t readBytes = static_cast<std::size_t>(state.range(0));
    std::string stream;
    for (int i = 0; i < 256; ++i) stream += shotJson(i);
    std::vector<std::string> values;
    std::size_t count = 0;
    for (auto _ : state) {
        OpenConnectStreamSplitter splitter;
        for (std::size_t at = 0; at < stream.size(); at += readBytes) {
            values.clear();
            splitter.feed(std::string_view(stream).substr(at, readBytes), values);
            count += values.size();
        }
    }
    benchmark::DoNotOptimize(count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_OpenConnectSplit)->Arg(1)->Arg(1460)->Arg(65536);

// The splitter on hostile input: 256 KiB of nested objects that break at every depth, each of
// which is read again from its next "{". Stays within a small factor of the plain stream.
void BM_OpenConnectSplitBrokenNesting(benchmark::State& state) {
    std::string stream;
    while (stream.size() < 256 * 1024) {
        for (int i = 0; i < 40; ++i) stream += R"({"a":)";
        stream += "x";
    }
    std::vector<std::string> values;
    std::size_t dropped = 0;
    for (auto _ : state) {
        OpenConnectStreamSplitter splitter;
        for (std::size_t at = 0; at < stream.size(); at += 65536) {
            values.clear();
            splitter.feed(std::string_view(stream).substr(at, 65536), values);
        }
        dropped += splitter.droppedValues();
    }
    benchmark::DoNotOptimize(dropped);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_OpenConnectSplitBrokenNesting);

// The splitter and decoder alone, with the stream cut into reads of the given size.
void BM_OpenConnectSplitAndDecode(benchmark::State& state) {
    const std::size_t readBytes = static_cast<std::size_t>(state.range(0));
    std::string stream;
    for (int i = 0; i < 256; ++i) stream += shotJson(i);
    std::vector<std::string> values;
    int64_t decoded = 0;
    for (auto _ : state) {
        OpenConnectStreamSplitter splitter;
        for (std::size_t at = 0; at < stream.size(); at += readBytes) {
            values.clear();
            splitter.feed(std::string_view(stream).substr(at, readBytes), values);
            for (const auto& v : values) decoded += OpenConnectTCPServer::decodeMessage(v).has_value();
        }
    }
    benchmark::DoNotOptimize(decoded);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 256);
}
BENCHMARK(BM_OpenConnectSplitAndDecode)->Arg(1)->Arg(16)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
