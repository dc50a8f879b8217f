#pragma once
// A repeating timer on the main queue: every `intervalSeconds` a tick is posted to the queue, and
// the block runs there, on the main thread. A tick that is still waiting in the queue when the next
// one is due is not posted twice, so a busy main thread sees ticks dropped, never bunched.
//
// invalidate() (or destroying the timer) stops it: once it returns, the block never runs again,
// even for a tick already posted. Create, invalidate and destroy it on the main thread.
#include <functional>
#include <memory>

class MainQueue;

class RepeatingTimer {
public:
    using Block = std::function<void()>;

    RepeatingTimer(double intervalSeconds, Block block, MainQueue& queue);
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    // Starts a timer on the process-wide main queue.
    static std::unique_ptr<RepeatingTimer> scheduledOnMainQueue(double intervalSeconds, Block block);

    void invalidate();
    bool isValid() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};
