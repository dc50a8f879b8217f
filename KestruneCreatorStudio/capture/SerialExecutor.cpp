/*
 * Runs posted tasks on one dedicated thread that waits on a queue guarded by a mutex. The queue,
 * the stop flag and the thread handle sit in one block owned by both the executor and the thread's
 * closure, while posters hold it weakly. Destruction raises the flag, empties the queue, then
 * joins or detaches.
 */
#include "KestruneCreatorStudio/capture/SerialExecutor.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>

struct SerialExecutor::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    bool stopping = false;
    std::thread thread;

    void enqueue(Task task) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) return;
            tasks.push_back(std::move(task));
        }
        wake.notify_one();
    }
};

SerialExecutor::SerialExecutor(const std::string& threadName) : shared_(std::make_shared<Shared>()) {
    // The thread keeps the shared state alive until it returns, so it may outlive this object.
    shared_->thread = std::thread([shared = shared_] {
        while (true) {
            Task task;
            {
                std::unique_lock<std::mutex> lock(shared->mutex);
                shared->wake.wait(lock, [&] { return shared->stopping || !shared->tasks.empty(); });
                // Tested before the queue is touched, so a stop wins over waiting tasks.
                if (shared->stopping) return;
                task = std::move(shared->tasks.front());
                shared->tasks.pop_front();
            }
            // Runs with the mutex released, so a task can post to its own executor without
            // deadlocking.
            task();
        }
    });
    // Linux refuses thread names above 15 characters; keeping the tail turns "CaptureAudioEncoder"
    // into "ureAudioEncoder".
    const std::string name = threadName.size() > 15 ? threadName.substr(threadName.size() - 15) : threadName;
    pthread_setname_np(shared_->thread.native_handle(), name.c_str());
}

SerialExecutor::~SerialExecutor() {
    std::deque<Task> dropped;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopping = true;
        dropped.swap(shared_->tasks);
    }
    shared_->wake.notify_all();
    // Destroyed outside the lock, because a captured object's destructor may itself post here and
    // need the mutex.
    dropped.clear();
    if (shared_->thread.get_id() == std::this_thread::get_id()) {
        shared_->thread.detach();  // the thread holds the shared state until it returns
    } else if (shared_->thread.joinable()) {
        shared_->thread.join();
    }
}

void SerialExecutor::post(Task task) { shared_->enqueue(std::move(task)); }

SerialExecutor::Poster SerialExecutor::poster() const {
    std::weak_ptr<Shared> weak = shared_;
    return [weak](Task task) {
        if (auto shared = weak.lock()) shared->enqueue(std::move(task));
    };
}

bool SerialExecutor::isCurrent() const { return shared_->thread.get_id() == std::this_thread::get_id(); }
