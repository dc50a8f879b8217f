#pragma once
// TCP options of a connected socket that the networking library leaves to the system.
#include <string>

namespace SocketOptions {

// Keepalive timing: the first probe after `idleSeconds` of silence, then one every
// `intervalSeconds`; after `probes` unanswered ones the connection is dropped. Values below 1
// count as 1.
struct KeepAliveTiming {
    int idleSeconds = 30;
    int intervalSeconds = 10;
    int probes = 3;
};

// Turns on keepalive probes on the socket `fd` with `timing`, and bounds how long sent data may
// stay unacknowledged to the same time, so a peer that vanished (no FIN, no RST) is dropped
// whether or not data was in flight. Sets every option it can; returns an empty text when all
// were set, otherwise the options that failed with the system's reason
// ("TCP_KEEPIDLE: Invalid argument").
std::string applyKeepAlive(int fd, const KeepAliveTiming& timing);

}  // namespace SocketOptions
