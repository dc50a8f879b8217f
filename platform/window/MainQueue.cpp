/*
 * Passes tasks between threads, with one mutex guarding both the task list and the wake handler.
 */
#include "platform/window/MainQueue.h"

MainQueue& MainQueue::shared() {
    static MainQueue queue;
    return queue;
}

void MainQueue::post(Task task) {
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        tasks_.push_back(std::move(task));
        wake = wake_;
    }
    // Runs a copy, unlocked, so the handler may use the queue without deadlock.
    if (wake) wake();
}

void MainQueue::setWakeHandler(std::function<void()> wake) {
    std::lock_guard<std::mutex> guard(mutex_);
    wake_ = std::move(wake);
}

int MainQueue::drain() {
    std::deque<Task> batch;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Emptying the queue in one swap lets tasks post while the batch runs.
        batch.swap(tasks_);
    }
    int ran = 0;
    for (auto& task : batch) {
        if (task) task();
        ++ran;
    }
    return ran;
}

size_t MainQueue::pending() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return tasks_.size();
}
