// Load on the Open Connect server over loopback: closed-loop round trips from 1 and 16 connections
// (replies per second, p50 and p99 reply latency) beside a minimal reference server in the same
// run; a connector's shots while 8 connections flood junk; how fast junk is worked through;
// resident memory across 100,000 messages; and the splitter plus decoder on their own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "KestruneLaunchMonitorIO/OpenConnectStreamSplitter.h"
#include "KestruneLaunchMonitorIO/OpenConnectTCPServer.h"
#include "ReferenceReplyServer.h"
#include "tests/server/OpenConnectJunk.h"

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

    // Sends `message` and waits at most `timeoutMs` for one whole reply; false when none came.
    bool roundTrip(const std::string& message, int timeoutMs) {
        if (::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size())) {
            return false;
        }
        values_.clear();
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (values_.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
            if (n <= 0) return false;
            splitter_.feed({buffer_, static_cast<std::size_t>(n)}, values_);
        }
        return true;
    }

    // Writes all of `bytes`; false once the server has closed the connection.
    bool writeAll(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads until `count` whole replies have arrived; false when the connection ends first. Looks
    // every millisecond instead of waiting in recv, so that a reply does not cost the server the
    // wake-up of a waiting reader.
    bool readReplies(std::size_t count) {
        std::size_t got = 0;
        while (got < count) {
            values_.clear();
            ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (n <= 0) return false;
            splitter_.feed({buffer_, static_cast<std::size_t>(n)}, values_);
            got += values_.size();
        }
        return true;
    }

    int fd() const { return fd_; }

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

// CPU seconds the server's queue thread (named "openconnect") has used so far; -1 when not found.
double serverThreadCpuSeconds() {
    namespace fs = std::filesystem;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "openconnect") continue;
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // Fields after the parenthesised name: state is field 3, utime 14 and stime 15.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string field;
        long long utime = 0;
        long long stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stoll(field);
            if (i == 15) stime = std::stoll(field);
        }
        return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return -1.0;
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Our server and the reference server under the same closed loop, twice each in turn; the better
// run of each is reported, and `ratio` is ours over the reference in replies per second.
void BM_OpenConnectRoundTrips(benchmark::State& state) {
    const int connections = static_cast<int>(state.range(0));
    const int messagesEach = 40000 / connections;
    std::atomic<int64_t> delivered{0};
    auto server = std::make_shared<OpenConnectTCPServer>(0);
    server->setOnShotReceived([&delivered](const OpenConnectShotPacket&) { ++delivered; });
    const uint16_t port = server->start();
    ReferenceReplyServer reference;
    auto better = [](const LoadResult& a, const LoadResult& b) { return a.seconds <= b.seconds ? a : b; };
    LoadResult ours;
    LoadResult theirs;
    for (auto _ : state) {
        ours = runLoad(port, connections, messagesEach);
        theirs = runLoad(reference.port(), connections, messagesEach);
        ours = better(ours, runLoad(port, connections, messagesEach));
        theirs = better(theirs, runLoad(reference.port(), connections, messagesEach));
        state.SetIterationTime(ours.seconds);
    }
    server->stop();
    const double oursRate = static_cast<double>(ours.replies) / ours.seconds;
    const double theirRate = static_cast<double>(theirs.replies) / theirs.seconds;
    state.counters["replies_per_s"] = oursRate;
    state.counters["p50_us"] = ours.p50Us;
    state.counters["p99_us"] = ours.p99Us;
    state.counters["ref_replies_per_s"] = theirRate;
    state.counters["ref_p50_us"] = theirs.p50Us;
    state.counters["ref_p99_us"] = theirs.p99Us;
    state.counters["ratio"] = oursRate / theirRate;
    state.counters["delivered"] = static_cast<double>(delivered.load());
}
BENCHMARK(BM_OpenConnectRoundTrips)->Arg(1)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);


// Refusals the server makes of `bytes`, as its splitter and decoder see them.
std::size_t refusalsIn(const std::string& bytes) {
    OpenConnectStreamSplitter splitter;
    std::vector<std::string> values;
    splitter.feed(bytes, values);
    std::size_t refused = splitter.droppedValues();
    for (const auto& v : values) refused += !OpenConnectTCPServer::decodeMessage(v).has_value();
    return refused;
}

std::vector<float> sortedMs(std::vector<float> values) {
    std::sort(values.begin(), values.end());
    return values;
}

// Nearest rank: the smallest value with at least p percent of the values at or below it.
float percentile(const std::vector<float>& sorted, int p) {
    if (sorted.empty()) return -1.0f;
    const std::size_t rank = (sorted.size() * static_cast<std::size_t>(p) + 99) / 100;
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// Shots from one connector, one every 100 ms; latencies in ms of the answered ones.
std::vector<float> connectorShots(BenchPeer& connector, int shots, int& unanswered) {
    std::vector<float> latencies;
    for (int i = 0; i < shots; ++i) {
        const auto sent = Clock::now();
        if (connector.roundTrip(shotJson(i), 2000)) {
            latencies.push_back(std::chrono::duration<float, std::milli>(Clock::now() - sent).count());
        } else {
            ++unanswered;
        }
        std::this_thread::sleep_until(sent + std::chrono::milliseconds(100));
    }
    return latencies;
}

// A connector sending a shot every 100 ms: alone, then while 8 connections flood junk as fast as the
// server takes it (reconnecting whenever the server closes them), then in the first second after.
void BM_OpenConnectConnectorUnderJunk(benchmark::State& state) {
    constexpr int kJunkConnections = 8;
    constexpr int kShotsUnderJunk = 100;
    const std::string block = octest::junkBlock();
    const double bytesPerRefusal = static_cast<double>(block.size()) / static_cast<double>(refusalsIn(block));
    std::atomic<int64_t> refusals{0};
    std::atomic<int64_t> reports{0};
    auto server = std::make_shared<OpenConnectTCPServer>(0);
    server->setOnMessageRefused([&](const std::string&, const std::optional<std::string>&, std::size_t count) {
        refusals += static_cast<int64_t>(count);
        ++reports;
    });
    const uint16_t port = server->start();
    BenchPeer connector(port);
    int unanswered = 0;
    std::vector<float> quiet, underJunk, after;
    double junkSeconds = 0.0;
    int64_t junkRefusals = 0;
    int64_t junkReports = 0;
    std::atomic<int64_t> junkConnects{0};
    std::atomic<int64_t> junkSent{0};
    for (auto _ : state) {
        quiet = sortedMs(connectorShots(connector, 10, unanswered));
        std::atomic<bool> stop{false};
        std::vector<std::thread> junk;
        const int64_t refusalsBefore = refusals.load();
        const int64_t reportsBefore = reports.load();
        const auto junkBegin = Clock::now();
        for (int c = 0; c < kJunkConnections; ++c) {
            junk.emplace_back([&] {
                while (!stop) {
                    std::unique_ptr<BenchPeer> peer;
                    try {
                        peer = std::make_unique<BenchPeer>(port);
                    } catch (const std::exception&) {
                        continue;
                    }
                    ++junkConnects;
                    timeval timeout{0, 100000};
                    ::setsockopt(peer->fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
                    while (!stop) {
                        const ssize_t n = ::send(peer->fd(), block.data(), block.size(), MSG_NOSIGNAL);
                        if (n > 0) junkSent += n;
                        if (n <= 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
                    }
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        underJunk = sortedMs(connectorShots(connector, kShotsUnderJunk, unanswered));
        stop = true;
        for (auto& t : junk) t.join();
        junkSeconds = std::chrono::duration<double>(Clock::now() - junkBegin).count();
        junkRefusals = refusals.load() - refusalsBefore;
        junkReports = reports.load() - reportsBefore;
        after = sortedMs(connectorShots(connector, 10, unanswered));
        state.SetIterationTime(junkSeconds);
    }
    server->stop();
    state.counters["quiet_p50_ms"] = percentile(quiet, 50);
    state.counters["quiet_max_ms"] = percentile(quiet, 100);
    state.counters["junk_p50_ms"] = percentile(underJunk, 50);
    state.counters["junk_p99_ms"] = percentile(underJunk, 99);
    state.counters["junk_max_ms"] = percentile(underJunk, 100);
    state.counters["after_p50_ms"] = percentile(after, 50);
    state.counters["after_max_ms"] = percentile(after, 100);
    state.counters["unanswered"] = unanswered;
    // Worked through: what the refusals stand for. Sent: what the kernel took from the junk peers,
    // including what was still unread when a connection was closed for its refusals.
    state.counters["junk_MB_per_s"] = static_cast<double>(junkRefusals) * bytesPerRefusal / junkSeconds / 1e6;
    state.counters["junk_sent_MB_per_s"] = static_cast<double>(junkSent.load()) / junkSeconds / 1e6;
    state.counters["refusals_per_s"] = static_cast<double>(junkRefusals) / junkSeconds;
    state.counters["reports_per_s"] = static_cast<double>(junkReports) / junkSeconds;
    state.counters["junk_connects"] = static_cast<double>(junkConnects.load());
}
BENCHMARK(BM_OpenConnectConnectorUnderJunk)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Junk worked through by the server, from 8 connections at once: rounds of refused messages, each
// followed by a valid one so the connection stays open; every byte counted has been answered past.
// 0: "{}"; 1: mistyped messages (parsed and checked); 2: the mixed junk of the flood above.
void BM_OpenConnectJunkWorkedThrough(benchmark::State& state) {
    constexpr int kConnections = 8;
    constexpr std::size_t kJunkBytesEach = 4 << 20;
    std::string round;
    switch (state.range(0)) {
        case 0:
            for (int i = 0; i < 250; ++i) round += "{}";
            state.SetLabel("{}");
            break;
        case 1:
            for (int i = 0; i < 250; ++i) round += R"({"DeviceID":"Junk","ShotNumber":"x","APIversion":"1"})";
            state.SetLabel("mistyped");
            break;
        default:
            for (int i = 0; i < 3; ++i) round += octest::junkBlock();
            state.SetLabel("mixed");
            break;
    }
    const std::size_t junkPerRound = round.size();
    // The shortest valid message keeps the connection open at the least cost beside the junk.
    round += R"({"DeviceID":"","ShotNumber":0,"APIversion":""})";
    const std::size_t rounds = kJunkBytesEach / junkPerRound;
    std::string stream;
    for (std::size_t i = 0; i < rounds; ++i) stream += round;

    auto server = std::make_shared<OpenConnectTCPServer>(0);
    std::atomic<int64_t> refusals{0};
    server->setOnMessageRefused(
        [&](const std::string&, const std::optional<std::string>&, std::size_t count) { refusals += count; });
    const uint16_t port = server->start();
    double seconds = 0.0;
    double serverCpu = 0.0;
    std::atomic<int> failures{0};
    for (auto _ : state) {
        std::vector<std::unique_ptr<BenchPeer>> peers;
        for (int i = 0; i < kConnections; ++i) peers.push_back(std::make_unique<BenchPeer>(port));
        const auto begin = Clock::now();
        const double cpuBefore = serverThreadCpuSeconds();
        std::vector<std::thread> threads;
        for (auto& peer : peers) {
            threads.emplace_back([&, p = peer.get()] {
                std::thread reader([&] {
                    if (!p->readReplies(rounds)) ++failures;
                });
                if (!p->writeAll(stream)) ++failures;
                reader.join();
            });
        }
        for (auto& t : threads) t.join();
        seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        serverCpu = serverThreadCpuSeconds() - cpuBefore;
        state.SetIterationTime(seconds);
    }
    server->stop();
    state.counters["server_thread_busy"] = serverCpu / seconds;
    if (failures > 0) state.SkipWithError("a junk connection was closed or failed");
    const double junkBytes = static_cast<double>(kConnections) * static_cast<double>(rounds * junkPerRound);
    state.counters["junk_MB_per_s"] = junkBytes / seconds / 1e6;
    state.counters["refusals_per_s"] = static_cast<double>(refusals.load()) / seconds;
}
BENCHMARK(BM_OpenConnectJunkWorkedThrough)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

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
