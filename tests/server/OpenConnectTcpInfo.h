#pragma once
// Reads TCP counters of a socket; kept apart because the kernel's full tcp_info clashes with
// <netinet/tcp.h>.
#include <cstdint>

namespace octest {

// Segments with data that the socket has received so far; 0 when the kernel does not say.
uint32_t dataSegmentsIn(int fd);

}  // namespace octest
