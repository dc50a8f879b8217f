/*
 * Filters log lines by level and hands each one to the installed sink or, without one, formats it
 * and writes it to stderr. The level is an atomic read without a lock, so a hidden line costs
 * little; the sink and stderr share one mutex, which keeps lines from mixing. RateLimit keeps its
 * own counts under its own mutex and passes what it lets through to Log::write().
 */
#include "platform/core/Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <strings.h>

namespace Log {
namespace {

// An unset, empty or unknown value gives warning; case is ignored, so "DEBUG" works.
Level levelFromEnvironment() {
    const char* value = std::getenv("KESTRUNE_LOG_LEVEL");
    if (!value || !*value) return Level::warning;
    for (Level l : {Level::error, Level::warning, Level::info, Level::debug}) {
        if (::strcasecmp(value, std::string(levelName(l)).c_str()) == 0) return l;
    }
    return Level::warning;
}

// A function-local static, so the environment is read on first use, even when another file's
// static initialiser logs first.
std::atomic<int>& currentLevel() {
    static std::atomic<int> level{static_cast<int>(levelFromEnvironment())};
    return level;
}

struct Output {
    std::mutex mutex;
    Sink sink;
};

Output& output() {
    static Output out;
    return out;
}

std::string timeStamp() {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Whole seconds go to gmtime_r and the rest becomes the fraction: 1500 ms gives second 1 and
    // ".500".
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

}  // namespace

std::string_view levelName(Level level) {
    switch (level) {
        case Level::error: return "error";
        case Level::warning: return "warning";
        case Level::info: return "info";
        case Level::debug: return "debug";
    }
    return "unknown";
}

bool enabled(Level level) { return static_cast<int>(level) <= currentLevel().load(std::memory_order_relaxed); }

void setLevel(Level level) { currentLevel().store(static_cast<int>(level), std::memory_order_relaxed); }

Level level() { return static_cast<Level>(currentLevel().load(std::memory_order_relaxed)); }

void write(Level level, std::string_view component, std::string_view message) {
    if (!enabled(level)) return;
    Output& out = output();
    std::lock_guard<std::mutex> lock(out.mutex);
    // The sink runs with the mutex held, so it must not log or call setSink() itself: that would
    // lock the same mutex again.
    if (out.sink) {
        out.sink(level, component, message);
        return;
    }
    std::string line = timeStamp();
    line += ' ';
    line += levelName(level);
    line += " [";
    line += component;
    line += "] ";
    line += message;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

Sink setSink(Sink sink) {
    Output& out = output();
    std::lock_guard<std::mutex> lock(out.mutex);
    Sink previous = std::move(out.sink);
    out.sink = std::move(sink);
    return previous;
}

// A burst below 1 is raised to 1, so that each window can let a line through and report the
// suppressed count.
RateLimit::RateLimit(int burst, std::chrono::steady_clock::duration period)
    : burst_(burst < 1 ? 1 : burst), period_(period) {}

bool RateLimit::write(Level level, std::string_view component, std::string_view message) {
    return write(level, component, message, std::chrono::steady_clock::now());
}

bool RateLimit::write(Level level, std::string_view component, std::string_view message,
                      std::chrono::steady_clock::time_point now) {
    // Tested before counting, so a line the level hides neither uses up the burst nor counts as
    // suppressed.
    if (!enabled(level)) return false;
    uint64_t held = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A window starts with the first line let through, not at fixed clock times.
        if (inWindow_ == 0 || now - windowStart_ >= period_) {
            windowStart_ = now;
            inWindow_ = 0;
        }
        if (inWindow_ >= burst_) {
            ++suppressed_;
            return false;
        }
        ++inWindow_;
        // Taken and reset under the lock, so one line alone reports these. With a burst of 5, 12
        // calls at once write 5 lines; the first line of the next window reports 7.
        held = suppressed_;
        suppressed_ = 0;
    }
    if (held == 0) {
        // Qualified because the member write() hides the namespace's function. Called after mutex_
        // is released, so slow output does not block callers that are only being counted.
        Log::write(level, component, message);
    } else {
        Log::write(level, component,
                   std::string(message) + " (" + std::to_string(held) + " more like this suppressed)");
    }
    return true;
}

}  // namespace Log
