#pragma once
// The program's one log: levelled lines to stderr, each with a UTC time stamp, the level and the
// component's name ("2026-12-19T06:40:01.123Z warning [OpenConnect] ...").
//
// The level comes from the environment variable KESTRUNE_LOG_LEVEL (error, warning, info or
// debug; default warning), read once on first use. Safe to call from any thread; each line is
// written whole. Never pass a secret (a connection string, a password) in a message.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace Log {

enum class Level { error = 0, warning = 1, info = 2, debug = 3 };

// "error", "warning", "info", "debug".
std::string_view levelName(Level level);

// True when a line of `level` would be written.
bool enabled(Level level);

void write(Level level, std::string_view component, std::string_view message);
inline void error(std::string_view component, std::string_view message) { write(Level::error, component, message); }
inline void warning(std::string_view component, std::string_view message) { write(Level::warning, component, message); }
inline void info(std::string_view component, std::string_view message) { write(Level::info, component, message); }
inline void debug(std::string_view component, std::string_view message) { write(Level::debug, component, message); }

// Overrides the environment's level (tests, embedding hosts).
void setLevel(Level level);
Level level();

// Where lines go instead of stderr, for tests: receives each formatted line without its newline.
// An empty function restores stderr. Returns the previous sink.
using Sink = std::function<void(Level level, std::string_view component, std::string_view message)>;
Sink setSink(Sink sink);

// Lets through at most `burst` lines per `period`; what it holds back is counted and handed to
// the next line let through, so a flood costs a few lines and its size is still told. Thread-safe.
class RateLimit {
public:
    explicit RateLimit(int burst = 5, std::chrono::steady_clock::duration period = std::chrono::seconds(1));

    // Writes the line when the limit allows; a line after suppressed ones ends with
    // " (N more like this suppressed)". Returns true when written.
    bool write(Level level, std::string_view component, std::string_view message);

    // The clock is a parameter for tests.
    bool write(Level level, std::string_view component, std::string_view message,
               std::chrono::steady_clock::time_point now);

private:
    std::mutex mutex_;
    int burst_;
    std::chrono::steady_clock::duration period_;
    std::chrono::steady_clock::time_point windowStart_{};
    int inWindow_ = 0;
    uint64_t suppressed_ = 0;
};

}  // namespace Log
