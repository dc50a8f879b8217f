#pragma once
// Received voice, mixed: one small jitter buffer per speaker, and every playback callback sums what
// each speaker has ready into one 16 kHz stereo output (clipped to -1 ... 1). A speaker's buffer
// holds at most `maxBufferedFrames`; a packet that would pass it pushes out that speaker's oldest
// frames, so a speaker who sends faster than real time, or a flood, costs a bounded delay and
// bounded memory. A speaker whose buffer never ran lower than `slackFrames` over a whole second
// (its microphone's clock runs a little faster than this output's) loses the surplus, oldest first,
// so the delay stays where it started instead of creeping up to the bound. At most `maxSpeakers`
// are kept; a new one replaces the one heard least recently.
//
// Threads: push() and clear() run on the owner's thread, render() on the audio thread; one mutex
// guards the buffers and is held only while copying.
#include <cstddef>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

class KelVoiceJitterMixer {
public:
    static constexpr size_t maxBufferedFrames = 2048;  // 128 ms at 16 kHz
    static constexpr size_t maxSpeakers = 8;
    static constexpr size_t slackFrames = 320;    // 20 ms
    static constexpr size_t windowFrames = 16000;  // the second over which the lowest level is taken

    // Called on the audio thread when the first frame of a pushed packet that is still buffered
    // leaves the mixer, with the tag it was pushed with.
    using Heard = std::function<void(uint64_t tag)>;

    // Appends a speaker's stereo frames (left, right, ...) after what that speaker still has buffered.
    void push(const std::string& speaker, std::span<const float> interleavedStereo, uint64_t tag = 0);
    // Fills `interleavedStereo` with the sum of every speaker's next frames, silence where none is
    // ready.
    void render(std::span<float> interleavedStereo);
    // Forgets every speaker and what they had buffered.
    void clear();
    void setOnHeard(Heard heard);

    // Frames buffered for `speaker` (0 for one not known).
    size_t bufferedFrames(const std::string& speaker) const;
    size_t speakerCount() const;
    // Frames dropped because a buffer was full, since creation.
    uint64_t droppedFrames() const;

private:
    struct Speaker {
        // Interleaved stereo from `head` on; the consumed front is cut away once it is the larger part.
        std::vector<float> samples;
        size_t head = 0;
        size_t buffered() const { return (samples.size() - head) / 2; }
        std::deque<std::pair<uint64_t, uint64_t>> starts;  // (frame number, tag) of each packet
        uint64_t firstFrame = 0;                           // frame number of samples.front()
        uint64_t lastPush = 0;                             // push order, for replacing the oldest
        size_t lowest = SIZE_MAX;                          // lowest level seen in this window
        size_t windowRendered = 0;                         // frames rendered in this window
    };

    // Drops `frames` of the oldest frames of `s` (and the starts that go with them).
    void dropOldest(Speaker& s, size_t frames);

    mutable std::mutex mutex_;
    std::map<std::string, Speaker> speakers_;
    uint64_t pushes_ = 0;
    uint64_t dropped_ = 0;
    Heard heard_;
    std::vector<uint64_t> heardNow_;  // render's scratch
};
