#pragma once
// What the machine lends a process for heavy work: the cores it may run on, and large pages for
// large buffers.
#include <cstddef>

namespace SystemResources {

// The cores this process may run on (its affinity: a container's or taskset's share), at least 1.
unsigned usableCores();

// Asks the kernel to back [data, data + bytes) with huge pages where it can, before the memory is
// first touched: far fewer page faults when several threads fill hundreds of MB. Only advice;
// does nothing for small buffers or where the kernel declines.
void preferHugePages(void* data, size_t bytes);

}  // namespace SystemResources
