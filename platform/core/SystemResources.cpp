/*
 * Sizes heavy work from the calling thread's CPU affinity, and advises the kernel on memory;
 * failures are not reported.
 */
#include "platform/core/SystemResources.h"

#include <cstdint>
#include <sched.h>
#include <sys/mman.h>
#include <thread>

namespace SystemResources {

unsigned usableCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}

void preferHugePages(void* data, size_t bytes) {
    constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
    // Rounded inwards to whole 2 MB pages: 6 MB starting at address 3 MB gives 4 MB to 8 MB.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHugePage - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace SystemResources
