/*
 * Checks the log's level filter, its rate limit and the shape of a real line on stderr. Level and
 * sink are shared by the whole process, so the tests that collect lines in memory do it through a
 * guard object that resets both. The format test instead runs this same program again with its own
 * environment and reads the child's stderr through a pipe.
 */
#include "platform/core/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Captured {
    Log::Level level;
    std::string component, message;
};

// Captures the log for one test and restores its level and stderr afterwards.
class LogCapture {
public:
    LogCapture() : level_(Log::level()) {
        // The sink holds a pointer to this object, so the object must stay in place until its
        // destructor has removed the sink.
        Log::setSink([this](Log::Level l, std::string_view c, std::string_view m) {
            lines.push_back({l, std::string(c), std::string(m)});
        });
    }
    ~LogCapture() {
        Log::setSink({});
        Log::setLevel(level_);
    }
    std::vector<Captured> lines;

private:
    Log::Level level_;
};

}  // namespace

TEST(Log, LevelFiltersWhatIsWritten) {
    LogCapture capture;
    Log::setLevel(Log::Level::warning);
    Log::error("A", "e");
    Log::warning("A", "w");
    Log::info("A", "i");
    Log::debug("A", "d");
    ASSERT_EQ(capture.lines.size(), 2u);
    EXPECT_EQ(capture.lines[0].message, "e");
    EXPECT_EQ(capture.lines[1].level, Log::Level::warning);
    Log::setLevel(Log::Level::debug);
    Log::debug("B", "d");
    ASSERT_EQ(capture.lines.size(), 3u);
    EXPECT_EQ(capture.lines[2].component, "B");
    // The comma sets the level before asking about it; the extra parentheses keep the macro from
    // taking the two parts as two arguments.
    EXPECT_FALSE((Log::setLevel(Log::Level::error), Log::enabled(Log::Level::warning)));
}

TEST(Log, RateLimitCountsWhatItHoldsBack) {
    LogCapture capture;
    Log::setLevel(Log::Level::warning);
    Log::RateLimit limit(3, std::chrono::seconds(1));
    // The time is passed in, so no sleeping is needed: all 100 attempts happen at one instant and
    // three pass.
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    int written = 0;
    for (int i = 0; i < 100; ++i) written += limit.write(Log::Level::warning, "Server", "refused", t0) ? 1 : 0;
    EXPECT_EQ(written, 3);
    // 1001 ms is just past the one-second window, so this line is written and carries the count
    // held back, 100 - 3 = 97.
    EXPECT_TRUE(limit.write(Log::Level::warning, "Server", "refused", t0 + std::chrono::milliseconds(1001)));
    ASSERT_EQ(capture.lines.size(), 4u);
    EXPECT_EQ(capture.lines[3].message, "refused (97 more like this suppressed)");
    EXPECT_EQ(capture.lines[0].message, "refused");
}

// Run in a fresh process by the test below, where the level is read from the environment.
TEST(Log, ChildWritesWithTheEnvironmentsLevel) {
    if (!std::getenv("DUNE_LOG_CHILD")) GTEST_SKIP() << "runs only as the child of EnvironmentLevelAndLineFormat";
    Log::info("Course", "loaded 9 holes");
    Log::debug("Course", "hidden");
}

// The environment sets the level, and a real line on stderr carries time, level and component.
TEST(Log, EnvironmentLevelAndLineFormat) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(pipeFds[1], 2);
        // The child's test report goes to stdout; sending that away leaves the log line alone in
        // the pipe.
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::setenv("KESTRUNE_LOG_LEVEL", "INFO", 1);
        ::setenv("DUNE_LOG_CHILD", "1", 1);
        ::execl("/proc/self/exe", "platform_core_tests", "--gtest_filter=Log.ChildWritesWithTheEnvironmentsLevel",
                static_cast<char*>(nullptr));
        // Reached only when exec fails; the status check in the parent then stops the test.
        std::_Exit(127);
    }
    ::close(pipeFds[1]);
    std::string out;
    char buffer[512];
    // The loop ends when no write end is open any more, which is why the parent closed its own
    // copy first.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    // 2026-12-19T06:40:01.123Z info [Course] loaded 9 holes
    const std::string tail = " info [Course] loaded 9 holes\n";
    // The time stamp takes 10 + 1 + 12 + 1 = 24 characters: date, T, time with milliseconds, Z.
    // The exact size also shows that the child's debug line was not written.
    ASSERT_EQ(out.size(), 24 + tail.size()) << out;
    EXPECT_EQ(out.substr(24), tail);
    EXPECT_EQ(out[4], '-');
    EXPECT_EQ(out[10], 'T');
    EXPECT_EQ(out[23], 'Z');
}
