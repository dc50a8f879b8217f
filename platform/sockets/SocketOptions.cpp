/*
 * Sets five liveness options on a socket one after another, collecting the failures in one text
 * instead of stopping at the first.
 */
#include "platform/sockets/SocketOptions.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace SocketOptions {
namespace {

template <typename T>
void set(int fd, int level, int option, const char* name, T value, std::string& failures) {
    if (::setsockopt(fd, level, option, &value, sizeof value) == 0) return;
    // Saved at once, because the string work below may change errno.
    const int error = errno;
    if (!failures.empty()) failures += "; ";
    failures += name;
    failures += ": ";
    failures += std::strerror(error);
}

}  // namespace

std::string applyKeepAlive(int fd, const KeepAliveTiming& timing) {
    const int idle = std::max(1, timing.idleSeconds);
    const int interval = std::max(1, timing.intervalSeconds);
    const int probes = std::max(1, timing.probes);
    // Matches the time keepalive takes to give up: the defaults make (30 + 10 * 3) * 1000 = 60000
    // ms. TCP_USER_TIMEOUT takes milliseconds, the keepalive options seconds.
    const unsigned timeoutMs = static_cast<unsigned>(idle + interval * probes) * 1000u;
    std::string failures;
    set(fd, SOL_SOCKET, SO_KEEPALIVE, "SO_KEEPALIVE", 1, failures);
    set(fd, IPPROTO_TCP, TCP_KEEPIDLE, "TCP_KEEPIDLE", idle, failures);
    set(fd, IPPROTO_TCP, TCP_KEEPINTVL, "TCP_KEEPINTVL", interval, failures);
    set(fd, IPPROTO_TCP, TCP_KEEPCNT, "TCP_KEEPCNT", probes, failures);
    set(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, "TCP_USER_TIMEOUT", timeoutMs, failures);
    return failures;
}

}  // namespace SocketOptions
