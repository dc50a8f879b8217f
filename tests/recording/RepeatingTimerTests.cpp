// The main-queue timer: ticks run on the draining thread, never bunch up while the main thread is
// busy, and stop for good when the timer is invalidated or dropped, even for a tick already queued.
#include "platform/window/RepeatingTimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/window/MainQueue.h"

using namespace std::chrono_literals;

namespace {

// Drains `queue` until `done` holds, for at most 5 s.
template <typename Predicate>
bool drainUntil(MainQueue& queue, Predicate done) {
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < limit) {
        queue.drain();
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

}  // namespace

TEST(RepeatingTimer, TicksRunOnTheThreadThatDrainsTheQueue) {
    MainQueue queue;
    int ticks = 0;
    std::thread::id ranOn;
    RepeatingTimer timer(0.01, [&] {
        ++ticks;
        ranOn = std::this_thread::get_id();
    }, queue);
    ASSERT_TRUE(drainUntil(queue, [&] { return ticks >= 3; }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(timer.isValid());
}

TEST(RepeatingTimer, ABusyMainThreadGetsOneTickNotABacklog) {
    MainQueue queue;
    int ticks = 0;
    RepeatingTimer timer(0.005, [&] { ++ticks; }, queue);
    std::this_thread::sleep_for(100ms);  // twenty intervals without draining
    EXPECT_EQ(queue.pending(), 1u);
    queue.drain();
    EXPECT_EQ(ticks, 1);
}

TEST(RepeatingTimer, InvalidatingStopsEvenATickAlreadyQueued) {
    for (bool dropInstead : {false, true}) {
        MainQueue queue;
        int ticks = 0;
        auto timer = std::make_unique<RepeatingTimer>(0.005, [&] { ++ticks; }, queue);
        const auto limit = std::chrono::steady_clock::now() + 5s;
        while (queue.pending() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(queue.pending(), 1u);
        if (dropInstead) {
            timer.reset();
        } else {
            timer->invalidate();
            EXPECT_FALSE(timer->isValid());
        }
        std::this_thread::sleep_for(30ms);
        queue.drain();
        EXPECT_EQ(ticks, 0) << "dropped " << dropInstead;
        EXPECT_EQ(queue.pending(), 0u);
    }
}

TEST(RepeatingTimer, ABlockMayInvalidateItsOwnTimer) {
    MainQueue queue;
    int ticks = 0;
    std::unique_ptr<RepeatingTimer> timer;
    timer = std::make_unique<RepeatingTimer>(0.005, [&] {
        ++ticks;
        timer.reset();
    }, queue);
    ASSERT_TRUE(drainUntil(queue, [&] { return ticks == 1; }));
    std::this_thread::sleep_for(30ms);
    queue.drain();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(timer, nullptr);
}
