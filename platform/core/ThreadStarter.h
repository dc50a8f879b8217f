#pragma once
// Starting threads where the system may refuse one (a container's pids limit, ulimit -u or -v):
// callers ask through a ThreadStarter, so they can fall back to fewer threads, and tests can make
// starting fail.
#include <functional>
#include <optional>
#include <string>
#include <thread>

// Starts `body` on a new thread, or throws std::system_error as std::thread does.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

namespace Threads {

// The real starter: a std::thread.
ThreadStarter systemStarter();

// Starts `body` through `starter`; when the system refuses, logs the reason under `component`
// and returns nothing, so the caller can do the work itself or with fewer threads.
std::optional<std::thread> tryStart(const ThreadStarter& starter, std::function<void()> body,
                                    std::string_view component);

}  // namespace Threads
