/*
 * A worker thread keeps the time and posts ticks; the block itself runs wherever the queue is
 * drained. Both sides share State: tickPending limits the queue to one waiting tick, valid
 * silences a tick already posted, and stopping ends the worker.
 */
#include "platform/window/RepeatingTimer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/window/MainQueue.h"

struct RepeatingTimer::State {
    Block block;
    std::atomic<bool> valid{true};
    std::atomic<bool> tickPending{false};
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;  // guarded by mutex
    std::thread thread;
};

RepeatingTimer::RepeatingTimer(double intervalSeconds, Block block, MainQueue& queue)
    : state_(std::make_shared<State>()) {
    state_->block = std::move(block);
    // Intervals under a millisecond, zero and negative ones included, become one millisecond, so
    // the worker cannot spin.
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(intervalSeconds > 0.001 ? intervalSeconds : 0.001));
    // The thread holds the state weakly through the queue's tasks and strongly itself; it ends on
    // invalidate(), which joins it.
    state_->thread = std::thread([state = state_.get(), weak = std::weak_ptr<State>(state_), interval, &queue] {
        auto next = std::chrono::steady_clock::now() + interval;
        std::unique_lock<std::mutex> lock(state->mutex);
        while (!state->stopping) {
            // Waiting releases the mutex, which lets invalidate() set stopping; true means stop,
            // false means the tick is due.
            if (state->wake.wait_until(lock, next, [&] { return state->stopping; })) break;
            next += interval;
            const auto now = std::chrono::steady_clock::now();
            // With a 10 ms interval, if next is 110 and now is 135, the following tick is due at
            // 145.
            if (next < now) next = now + interval;  // fell behind: skip the missed ticks
            if (state->tickPending.exchange(true)) continue;
            queue.post([weak] {
                auto s = weak.lock();
                if (!s) return;
                // Cleared before the block runs, so a tick falling due during a long block can
                // still be queued.
                s->tickPending = false;
                if (s->valid) s->block();
            });
        }
    });
}

RepeatingTimer::~RepeatingTimer() { invalidate(); }

std::unique_ptr<RepeatingTimer> RepeatingTimer::scheduledOnMainQueue(double intervalSeconds, Block block) {
    return std::make_unique<RepeatingTimer>(intervalSeconds, std::move(block), MainQueue::shared());
}

void RepeatingTimer::invalidate() {
    // Only the first call stops the worker; the destructor's call after an explicit one returns
    // here.
    if (!state_->valid.exchange(false)) return;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Set under the mutex so the worker cannot miss the notification between checking stopping
        // and going to sleep.
        state_->stopping = true;
    }
    state_->wake.notify_all();
    // The worker uses a raw pointer to the state, so it must finish before the state is freed.
    if (state_->thread.joinable()) state_->thread.join();
}

bool RepeatingTimer::isValid() const { return state_->valid; }
