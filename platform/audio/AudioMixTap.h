#pragma once
// A tap on what the application plays: every output of ours hands each buffer it gives the sound
// card (stereo 32-bit float frames at its own rate) to publish(), and every listener sees a copy.
// Listeners run on the audio thread, one publish at a time; they must only copy and return.
// removeListener() returns once the listener is not running and never will again. Thread-safe.
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

class AudioMixTap {
public:
    using Listener = std::function<void(const float* interleavedStereo, size_t frames, int sampleRateHz)>;

    static AudioMixTap& shared();

    // An id for removeListener().
    int addListener(Listener listener);
    void removeListener(int id);

    // From an output's audio callback. Costs one atomic load while nobody listens.
    void publish(const float* interleavedStereo, size_t frames, int sampleRateHz);

private:
    std::mutex mutex_;
    std::vector<std::pair<int, Listener>> listeners_;
    std::atomic<int> count_{0};
    int nextId_ = 1;
};
