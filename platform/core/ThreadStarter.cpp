/*
 * Wraps thread creation so that a refusal by the system becomes a logged warning and an empty
 * result.
 */
#include "platform/core/ThreadStarter.h"

#include <system_error>

#include "platform/core/Log.h"

namespace Threads {

ThreadStarter systemStarter() {
    return [](std::function<void()> body) { return std::thread(std::move(body)); };
}

std::optional<std::thread> tryStart(const ThreadStarter& starter, std::function<void()> body,
                                    std::string_view component) {
    try {
        // An empty starter falls back to std::thread. Exceptions other than std::system_error
        // reach the caller.
        return starter ? starter(std::move(body)) : std::thread(std::move(body));
    } catch (const std::system_error& e) {
        Log::warning(component, std::string("Could not start a thread: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace Threads
