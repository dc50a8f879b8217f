/*
 * Checks a queue that runs posted tasks in order on a thread of its own, and above all what
 * becomes of tasks around its end: when it is destroyed, drained, outlived by a poster, or
 * destroyed by one of its own tasks. Promises tell the test thread how far the tasks have come,
 * with at most ten seconds for each wait.
 */
#include "platform/core/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/core/Log.h"

using namespace std::chrono_literals;

TEST(SerialQueue, RunsTasksInOrderOnItsOwnThread) {
    // Needs no lock: the queue's thread alone writes it, and it is read after the queue has been
    // destroyed.
    std::vector<int> order;
    std::thread::id seen;
    {
        SerialQueue queue("test-order");
        for (int i = 0; i < 100; ++i) queue.post([&order, i] { order.push_back(i); });
        std::promise<void> done;
        // Posted last, so its signal means that the 100 tasks before it have run.
        queue.post([&] {
            seen = std::this_thread::get_id();
            done.set_value();
        });
        ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
        EXPECT_NE(seen, std::this_thread::get_id());
        EXPECT_FALSE(queue.isCurrent());
    }
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

// Destruction waits for the running task and drops the rest unrun; drain() runs them all first.
TEST(SerialQueue, DestructionDropsPendingAndDrainRunsThem) {
    for (bool drainFirst : {false, true}) {
        SCOPED_TRACE(drainFirst ? "drain" : "destroy");
        std::atomic<int> ran{0};
        std::atomic<bool> firstFinished{false};
        std::promise<void> started;
        {
            SerialQueue queue("test-drop");
            queue.post([&] {
                started.set_value();
                std::this_thread::sleep_for(50ms);
                firstFinished = true;
            });
            for (int i = 0; i < 10; ++i) queue.post([&] { ++ran; });
            // Without this wait the queue could be destroyed before its first task began, and that
            // task would be dropped as well.
            ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
            if (drainFirst) {
                queue.drain();
                queue.post([&] { ran += 100; });  // after drain: dropped
            }
        }
        EXPECT_TRUE(firstFinished);
        // The late task adds 100, so a total of 110 would show that it ran after the drain.
        EXPECT_EQ(ran.load(), drainFirst ? 10 : 0);
    }
}

TEST(SerialQueue, PosterOutlivesTheQueueAndThrowingTasksAreLogged) {
    std::vector<std::string> logged;
    std::mutex loggedMutex;
    Log::setSink([&](Log::Level, std::string_view, std::string_view m) {
        std::lock_guard<std::mutex> lock(loggedMutex);
        logged.emplace_back(m);
    });
    SerialQueue::Poster poster;
    std::atomic<int> ran{0};
    {
        SerialQueue queue("test-poster");
        poster = queue.poster();
        poster([] { throw std::runtime_error("disk full"); });
        std::promise<void> done;
        // Running after the task that threw, this one shows that the exception did not end the
        // queue's thread.
        poster([&] {
            ++ran;
            done.set_value();
        });
        ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    }
    poster([&] { ++ran; });  // the queue is gone: nothing happens
    Log::setSink({});
    EXPECT_EQ(ran.load(), 1);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "A queued task failed: disk full");
}

// A task may destroy the queue that runs it; the task finishes and the thread ends by itself.
TEST(SerialQueue, DestroyedFromItsOwnTask) {
    auto queue = std::make_unique<SerialQueue>("test-self");
    std::promise<void> done;
    queue->post([&] {
        // The destructor runs on the queue's own thread here, where joining would mean waiting for
        // itself. The next line still reads this task's captures, so the task must outlive the
        // queue object.
        queue.reset();
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(queue, nullptr);
}
