/*
 * Runs posted tasks on one thread, using a state block that the queue and the thread own together.
 * enqueue() adds under the mutex and wakes run(), which takes one task at a time and runs it
 * unlocked, so a task may post again. drain() clears `accepting` and lets the backlog finish; the
 * destructor also sets `stopping`, which abandons it.
 */
#include "platform/core/SerialQueue.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/core/Log.h"
#include "platform/core/ThreadName.h"

struct SerialQueue::Shared {
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    bool accepting = true;   // new tasks are queued
    bool stopping = false;   // the thread ends without running what is left
    std::string name;
    std::thread thread;

    void enqueue(Task task) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!accepting) return;
            tasks.push_back(std::move(task));
        }
        wake.notify_one();
    }

    void run() {
        ThreadName::setCurrent(name);
        while (true) {
            // Declared inside the loop, so a task and what it captured are destroyed before the
            // wait for the next one.
            Task task;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return stopping || !tasks.empty() || !accepting; });
                // `stopping` wins over queued tasks. Otherwise an empty list here means drain()
                // was called and the backlog is done: with three tasks queued, the thread runs all
                // three and returns on the fourth turn.
                if (stopping || tasks.empty()) return;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            try {
                task();
            } catch (const std::exception& e) {
                Log::error(name, std::string("A queued task failed: ") + e.what());
            } catch (...) {
                Log::error(name, "A queued task failed with an unknown exception.");
            }
        }
    }
};

SerialQueue::SerialQueue(const std::string& threadName) : shared_(std::make_shared<Shared>()) {
    // Set before the thread starts, because run() reads the name without the lock.
    shared_->name = threadName;
    // The thread keeps the shared state alive until it returns, so it may outlive this object.
    shared_->thread = std::thread([shared = shared_] { shared->run(); });
}

SerialQueue::~SerialQueue() {
    std::deque<Task> dropped;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->accepting = false;
        shared_->stopping = true;
        // Moved out so that the tasks are destroyed without the lock: a captured object's
        // destructor may use a poster, which locks the same mutex.
        dropped.swap(shared_->tasks);
    }
    shared_->wake.notify_all();
    dropped.clear();
    if (!shared_->thread.joinable()) return;
    // A thread cannot join itself, and destroying a std::thread that is still joinable ends the
    // program, hence the detach.
    if (shared_->thread.get_id() == std::this_thread::get_id()) {
        shared_->thread.detach();  // the thread holds the shared state until it returns
    } else {
        shared_->thread.join();
    }
}

void SerialQueue::post(Task task) {
    // Held across the enqueue: the task may destroy this queue before enqueue() has returned.
    const std::shared_ptr<Shared> shared = shared_;
    shared->enqueue(std::move(task));
}

SerialQueue::Poster SerialQueue::poster() const {
    // Weak, so a poster that is kept for long does not keep the state alive.
    std::weak_ptr<Shared> weak = shared_;
    return [weak](Task task) {
        if (auto shared = weak.lock()) shared->enqueue(std::move(task));
    };
}

void SerialQueue::drain() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->accepting = false;
    }
    shared_->wake.notify_all();
    // On the queue's own thread, run() finishes the backlog after the current task returns. After
    // an earlier drain() the thread is no longer joinable.
    if (isCurrent() || !shared_->thread.joinable()) return;
    shared_->thread.join();
}

bool SerialQueue::isCurrent() const { return shared_->thread.get_id() == std::this_thread::get_id(); }

size_t SerialQueue::pending() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->tasks.size();
}
