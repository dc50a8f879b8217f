#pragma once
// Loopback helpers for the Open Connect tests: a blocking raw TCP peer with time-outs, a thread-safe
// recorder for callbacks, and sample messages as real connectors write them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KestruneLaunchMonitorIO/OpenConnectStreamSplitter.h"

namespace octest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline std::string shotJson(int64_t shotNumber, const std::string& device = "R10 Bridge") {
    return R"({"DeviceID":")" + device + R"(","Units":"Yards","ShotNumber":)" + std::to_string(shotNumber) +
           R"(,"APIversion":"1","BallData":{"Speed":148.5,"SpinAxis":-2.5,"TotalSpin":2750.0,"HLA":1.2,"VLA":11.8},)"
           R"("ClubData":{"Speed":104.0},"ShotDataOptions":{"ContainsBallData":true,"ContainsClubData":true,)"
           R"("LaunchMonitorIsReady":true,"LaunchMonitorBallDetected":true,"IsHeartBeat":false}})";
}

inline std::string heartbeatJson(const std::string& device = "R10 Bridge") {
    return R"({"DeviceID":")" + device +
           R"(","Units":"Yards","ShotNumber":0,"APIversion":"1","ShotDataOptions":{"ContainsBallData":false,)"
           R"("ContainsClubData":false,"LaunchMonitorIsReady":true,"IsHeartBeat":true}})";
}

// Collects values handed over from another thread.
template <typename T>
class Recorder {
public:
    void add(T value) {
        std::lock_guard<std::mutex> guard(mutex_);
        values_.push_back(std::move(value));
        changed_.notify_all();
    }
    // True once at least `count` values arrived within `timeout`.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = 3000ms) {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, timeout, [&] { return values_.size() >= count; });
    }
    std::vector<T> values() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return values_;
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return values_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> values_;
};

// A blocking loopback peer that writes raw bytes and reads whole JSON replies.
class RawPeer {
public:
    RawPeer() = default;
    explicit RawPeer(int fd) : fd_(fd) {}
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;
    RawPeer(RawPeer&& other) noexcept : fd_(other.fd_), splitter_(std::move(other.splitter_)) { other.fd_ = -1; }
    ~RawPeer() { close(); }

    bool connect(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) return false;
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads until `count` whole JSON values have arrived; fewer when the time runs out or the peer ends.
    std::vector<std::string> readValues(std::size_t count, std::chrono::milliseconds timeout = 3000ms) {
        std::vector<std::string> values;
        std::swap(values, backlog_);
        const auto deadline = Clock::now() + timeout;
        while (values.size() < count) {
            auto chunk = readSome(deadline);
            if (!chunk) break;
            splitter_.feed(*chunk, values);
        }
        if (values.size() > count) {
            backlog_.assign(values.begin() + static_cast<std::ptrdiff_t>(count), values.end());
            values.resize(count);
        }
        return values;
    }

    // Raw bytes that arrive within `timeout`; empty when nothing came.
    std::string readRaw(std::chrono::milliseconds timeout) {
        auto chunk = readSome(Clock::now() + timeout);
        return chunk ? *chunk : std::string();
    }

    // True when the other side closed (end of stream or reset) within `timeout`, skipping any data.
    bool waitForClose(std::chrono::milliseconds timeout = 3000ms) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (remaining.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            int ready = ::poll(&p, 1, static_cast<int>(remaining.count()));
            if (ready <= 0) return false;
            char buffer[4096];
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return true;
        }
    }

    void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

private:
    std::optional<std::string> readSome(Clock::time_point deadline) {
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(remaining.count())) <= 0) return std::nullopt;
        char buffer[65536];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }

    int fd_ = -1;
    OpenConnectStreamSplitter splitter_;
    std::vector<std::string> backlog_;
};

// A bare listening socket on a free loopback port, for client tests that need a silent or scripted peer.
class RawListener {
public:
    RawListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 8);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~RawListener() { ::close(fd_); }
    uint16_t port() const { return port_; }
    // Accepts one connection, waiting at most `timeout`.
    std::optional<RawPeer> accept(std::chrono::milliseconds timeout = 3000ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        int fd = ::accept(fd_, nullptr, nullptr);
        if (fd < 0) return std::nullopt;
        return std::optional<RawPeer>(std::in_place, fd);
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace octest
