#pragma once
// Background threads with one owner: the destructor (or joinAll()) waits for every thread it
// started, so an object that owns an OwnedThreads member declared after what the threads use
// outlives their work. Nothing is detached. Thread-safe.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/ThreadStarter.h"

class OwnedThreads {
public:
    explicit OwnedThreads(std::string component = "Threads", ThreadStarter starter = Threads::systemStarter());
    ~OwnedThreads();
    OwnedThreads(const OwnedThreads&) = delete;
    OwnedThreads& operator=(const OwnedThreads&) = delete;

    // Runs `body` on a thread of its own, named `threadName`; an exception it throws is logged.
    // Returns false, with the reason logged, when no thread could be started. Threads that have
    // finished are joined here, so the list stays as long as the work in flight. Must not be
    // called after joinAll() has begun from another thread.
    bool start(const std::string& threadName, std::function<void()> body);

    // Waits for every thread started so far. Not from one of its own threads.
    void joinAll();

    // Threads started and not yet joined (finished ones included until the next start()).
    size_t count() const;

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reapFinished();

    std::string component_;
    ThreadStarter starter_;
    mutable std::mutex mutex_;
    std::list<Entry> entries_;
};
