#pragma once
// Tasks posted from any thread and run on the main thread, in the order they were posted,
// after the current frame's work. Thread-safe.
#include <deque>
#include <functional>
#include <mutex>

class MainQueue {
public:
    using Task = std::function<void()>;

    // The process-wide queue that the window's loop drains every frame.
    static MainQueue& shared();

    // Any thread.
    void post(Task task);

    // Main thread: runs the tasks that were queued when it was called; tasks they post wait for
    // the next call. Returns how many ran.
    int drain();

    // Number of tasks waiting; any thread.
    size_t pending() const;

    // Called (on the posting thread, outside the queue's lock) after every post, so a loop that
    // sleeps until something happens wakes for the task. Set it from the main thread.
    void setWakeHandler(std::function<void()> wake);

private:
    mutable std::mutex mutex_;
    std::deque<Task> tasks_;
    std::function<void()> wake_;
};
