#pragma once
// A serial queue of our own: one thread runs the posted tasks one at a time, in order.
//
// Destroying the executor drops the tasks that have not started and waits for the running one;
// destroyed from inside one of its own tasks, it lets that task finish and the thread end on its
// own. A poster() may outlive the executor: posting through it then does nothing.
#include <functional>
#include <memory>
#include <string>

class SerialExecutor {
public:
    using Task = std::function<void()>;
    using Poster = std::function<void(Task)>;

    // `threadName` names the thread for debuggers (at most 15 characters are kept).
    explicit SerialExecutor(const std::string& threadName);
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    void post(Task task);
    // A function that posts to this executor while it exists, and does nothing afterwards.
    Poster poster() const;
    // True on the executor's own thread.
    bool isCurrent() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};
