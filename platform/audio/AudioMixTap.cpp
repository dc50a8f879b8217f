/*
 * Hands each published buffer to the registered listeners in the order they were added. One mutex
 * covers both the list and the calls, so removal waits for a publish in progress, and a listener
 * must not call back into the tap.
 */
#include "platform/audio/AudioMixTap.h"

#include <algorithm>

AudioMixTap& AudioMixTap::shared() {
    static AudioMixTap tap;
    return tap;
}

int AudioMixTap::addListener(Listener listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int id = nextId_++;
    listeners_.emplace_back(id, std::move(listener));
    count_ = int(listeners_.size());
    return id;
}

void AudioMixTap::removeListener(int id) {
    Listener removed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find_if(listeners_.begin(), listeners_.end(), [id](const auto& l) { return l.first == id; });
        if (it == listeners_.end()) return;
        removed = std::move(it->second);
        listeners_.erase(it);
        count_ = int(listeners_.size());
    }
    // The listener's captures are released here, outside the lock.
}

void AudioMixTap::publish(const float* interleavedStereo, size_t frames, int sampleRateHz) {
    // Relaxed order is enough: the count only decides whether to lock, and the list is read under
    // the mutex.
    if (count_.load(std::memory_order_relaxed) == 0 || frames == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, listener] : listeners_) listener(interleavedStereo, frames, sampleRateHz);
}
