// A hostile Open Connect peer in a process of its own: `openconnect_junk_peer PORT CONNECTIONS
// SECONDS` keeps CONNECTIONS loopback connections writing junk as fast as the server takes it
// ("{}", mistyped and broken messages, stray bytes), reconnects whenever the server closes one,
// and exits after SECONDS. Prints how many bytes the server accepted and how many connects it made.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "OpenConnectJunk.h"

namespace {

using Clock = std::chrono::steady_clock;


int connectTo(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PORT CONNECTIONS SECONDS\n", argv[0]);
        return 2;
    }
    const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
    const int connections = std::atoi(argv[2]);
    const auto deadline = Clock::now() + std::chrono::seconds(std::atoi(argv[3]));
    const std::string block = octest::junkBlock();
    std::atomic<long long> sent{0};
    std::atomic<long long> connects{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&] {
            while (Clock::now() < deadline) {
                const int fd = connectTo(port);
                if (fd < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                ++connects;
                // A send time-out keeps the deadline even when the server stops reading.
                timeval timeout{0, 100000};
                ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
                while (Clock::now() < deadline) {
                    const ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
                    if (n > 0) sent += n;
                    if (n <= 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
                }
                ::close(fd);
            }
        });
    }
    for (auto& t : threads) t.join();
    std::printf("sent %lld bytes over %lld connections\n", sent.load(), connects.load());
    return 0;
}
