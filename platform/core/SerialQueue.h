#pragma once
// A serial task queue: one thread of its own runs the posted tasks one at a time, in order.
//
// At destruction, tasks that have not started are dropped (destroyed unrun, on the destroying
// thread) and the running one is waited for. Call drain() first where every queued task must run
// (an encoder that must write what it was given). Destroying the queue from inside one of its own
// tasks lets that task finish and the thread end on its own; nothing else waits for it then.
// A poster() may outlive the queue: posting through it then does nothing.
#include <functional>
#include <memory>
#include <string>

class SerialQueue {
public:
    using Task = std::function<void()>;
    using Poster = std::function<void(Task)>;

    // `threadName` names the thread for debuggers (the last 15 bytes are kept). Throws
    // std::system_error when the thread cannot be started.
    explicit SerialQueue(const std::string& threadName);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues `task`; after drain() or during destruction it is dropped. A task that throws is
    // logged with its reason and the queue goes on.
    void post(Task task);
    // A function that posts to this queue while it exists, and does nothing afterwards.
    Poster poster() const;
    // Runs every task queued so far, then stops the thread: later posts are dropped. Called on
    // the queue's own thread it only stops taking new tasks.
    void drain();
    // True on the queue's own thread.
    bool isCurrent() const;
    // Tasks queued and not yet started.
    size_t pending() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};
