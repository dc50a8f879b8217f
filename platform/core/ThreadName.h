#pragma once
// Thread names, as debuggers and `top -H` show them.
#include <string_view>

namespace ThreadName {

// Names the calling thread; the kernel keeps the last 15 bytes of longer names.
void setCurrent(std::string_view name);

}  // namespace ThreadName
