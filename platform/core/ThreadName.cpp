/*
 * Names the calling thread with the name's last 15 bytes, the most Linux accepts before the
 * terminator.
 */
#include "platform/core/ThreadName.h"

#include <pthread.h>

#include <string>

namespace ThreadName {

void setCurrent(std::string_view name) {
    const std::string_view kept = name.size() > 15 ? name.substr(name.size() - 15) : name;
    ::pthread_setname_np(::pthread_self(), std::string(kept).c_str());
}

}  // namespace ThreadName
