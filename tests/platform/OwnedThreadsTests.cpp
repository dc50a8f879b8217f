/*
 * Checks an owner of threads that joins them before it goes away, drops finished ones as new ones
 * start, and turns a refused thread into a false result with a log line. The last test hands in
 * its own starter, so the refusal needs no exhausted system.
 */
#include "platform/core/OwnedThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/core/Log.h"

using namespace std::chrono_literals;

TEST(OwnedThreads, DestructionWaitsForEveryThread) {
    // Declared outside the block so that it outlives the threads that count on it.
    std::atomic<int> finished{0};
    {
        OwnedThreads threads("Test");
        for (int i = 0; i < 8; ++i) {
            ASSERT_TRUE(threads.start("test-worker", [&] {
                std::this_thread::sleep_for(20ms);
                ++finished;
            }));
        }
    }
    EXPECT_EQ(finished.load(), 8);
}

TEST(OwnedThreads, FinishedThreadsAreReapedOnTheNextStart) {
    OwnedThreads threads("Test");
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(threads.start("test-quick", [] {}));
    threads.joinAll();
    EXPECT_EQ(threads.count(), 0u);
    ASSERT_TRUE(threads.start("test-quick", [] {}));
    // A start is what clears finished threads, so each round starts another. Two may remain: the
    // new one and one still ending. The rounds stop after about a second of sleeping.
    for (int i = 0; i < 200 && threads.count() > 0; ++i) {
        std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(threads.start("test-quick", [] {}));
        if (threads.count() <= 2) break;
    }
    EXPECT_LE(threads.count(), 2u);
}

// A system that refuses a thread gives false and a logged reason, never a terminated process.
TEST(OwnedThreads, RefusedThreadIsReportedNotFatal) {
    std::string logged;
    Log::setSink([&](Log::Level, std::string_view c, std::string_view m) { logged = std::string(c) + ": " + std::string(m); });
    int calls = 0;
    ThreadStarter refusing = [&](std::function<void()>) -> std::thread {
        ++calls;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    OwnedThreads threads("ClipExport", refusing);
    bool ran = false;
    EXPECT_FALSE(threads.start("test-refused", [&] { ran = true; }));
    // The sink refers to local variables, so it must go before they do.
    Log::setSink({});
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(ran);
    EXPECT_EQ(threads.count(), 0u);
    EXPECT_NE(logged.find("ClipExport: Could not start a thread: "), std::string::npos) << logged;
}
