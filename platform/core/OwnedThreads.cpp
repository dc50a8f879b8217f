/*
 * Starts named threads, keeps a handle and a finished flag for each, and joins them later. start()
 * first joins those whose flag is set, while joinAll() waits for the rest. The mutex guards only
 * the list: joins happen after entries have been moved out of it.
 */
#include "platform/core/OwnedThreads.h"

#include <atomic>
#include <exception>

#include "platform/core/Log.h"
#include "platform/core/ThreadName.h"

OwnedThreads::OwnedThreads(std::string component, ThreadStarter starter)
    : component_(std::move(component)), starter_(std::move(starter)) {}

OwnedThreads::~OwnedThreads() { joinAll(); }

bool OwnedThreads::start(const std::string& threadName, std::function<void()> body) {
    reapFinished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The lambda holds copies of the names and shares the flag, so the thread itself never touches
    // this object.
    auto thread = Threads::tryStart(
        starter_,
        [body = std::move(body), done, threadName, component = component_] {
            ThreadName::setCurrent(threadName);
            try {
                body();
            } catch (const std::exception& e) {
                Log::error(component, threadName + " failed: " + e.what());
            } catch (...) {
                Log::error(component, threadName + " failed with an unknown exception.");
            }
            // Set last, after body() has returned or thrown, so joining a thread with this flag
            // set waits only for its exit.
            done->store(true, std::memory_order_release);
        },
        component_);
    if (!thread) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(Entry{std::move(*thread), std::move(done)});
    return true;
}

void OwnedThreads::reapFinished() {
    std::list<Entry> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            // Taken before the splice, which moves the node into `finished`, where its next link
            // no longer leads through entries_.
            auto next = std::next(it);
            if (it->done->load(std::memory_order_acquire)) finished.splice(finished.end(), entries_, it);
            it = next;
        }
    }
    for (Entry& e : finished) e.thread.join();
}

void OwnedThreads::joinAll() {
    std::list<Entry> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Emptying the list under the lock means a second call finds nothing to join twice.
        all.swap(entries_);
    }
    for (Entry& e : all) {
        if (e.thread.joinable()) e.thread.join();
    }
}

size_t OwnedThreads::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}
