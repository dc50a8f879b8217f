/*
 * Applies keep-alive settings to real sockets, then reads each option back from the kernel or
 * checks the error text that is returned when a setting fails.
 */
#include "platform/sockets/SocketOptions.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

// Failure gives -1, which cannot pass for a real reading because every value expected by the
// callers is at least 1.
int intOption(int fd, int level, int option) {
    int value = -1;
    socklen_t length = sizeof value;
    if (::getsockopt(fd, level, option, &value, &length) != 0) return -1;
    return value;
}

TEST(SocketOptions, SetsKeepAliveTimingAndTheUnacknowledgedDataLimit) {
    struct Case {
        SocketOptions::KeepAliveTiming timing;
        int idle, interval, probes, userTimeoutMs;
    };
    // The last figure is idle + interval * probes in milliseconds: (7 + 3 * 4) * 1000 = 19000. In
    // the third case zero and negative inputs are raised to 1, so the limit is (1 + 1 * 1) * 1000
    // = 2000.
    for (const Case& c : {Case{{7, 3, 4}, 7, 3, 4, 19000}, Case{{30, 10, 3}, 30, 10, 3, 60000},
                          Case{{0, -5, 0}, 1, 1, 1, 2000}}) {
        SCOPED_TRACE(c.userTimeoutMs);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(SocketOptions::applyKeepAlive(fd, c.timing), "");
        EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), c.idle);
        EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), c.interval);
        EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPCNT), c.probes);
        EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), c.userTimeoutMs);
        ::close(fd);
    }
}

TEST(SocketOptions, NamesEveryOptionThatCouldNotBeSetWithTheReason) {
    const std::string closed = SocketOptions::applyKeepAlive(-1, {});
    // All five names must appear in one text, so a failed option must not stop the later ones from
    // being tried.
    for (const char* option : {"SO_KEEPALIVE", "TCP_KEEPIDLE", "TCP_KEEPINTVL", "TCP_KEEPCNT", "TCP_USER_TIMEOUT"}) {
        EXPECT_NE(closed.find(std::string(option) + ": Bad file descriptor"), std::string::npos) << closed;
    }
    // A datagram socket has no TCP options.
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(udp, 0);
    const std::string datagram = SocketOptions::applyKeepAlive(udp, {});
    ::close(udp);
    EXPECT_NE(datagram.find("TCP_KEEPIDLE: "), std::string::npos) << datagram;
    EXPECT_NE(datagram.find("TCP_USER_TIMEOUT: "), std::string::npos) << datagram;
}

}  // namespace
