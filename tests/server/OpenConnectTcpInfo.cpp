/*
 * Queries the kernel's TCP statistics afresh, caching nothing.
 */
#include "OpenConnectTcpInfo.h"

#include <netinet/in.h>
#include <linux/tcp.h>
#include <sys/socket.h>

namespace octest {

uint32_t dataSegmentsIn(int fd) {
    // Zeroed, so counters an older kernel leaves unfilled read as 0.
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
    return info.tcpi_data_segs_in;
}

}  // namespace octest
