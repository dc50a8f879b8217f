/*
 * Queues each speaker's packets and sums them into the playback buffer. Every speaker has a
 * running frame count, in which firstFrame is the number of the frame at head; packet starts use
 * the same count, and that is how render() knows which tags to report.
 */
#include "KestruneCreatorStudio/coop/KelVoiceJitterMixer.h"

#include <algorithm>

void KelVoiceJitterMixer::push(const std::string& speaker, std::span<const float> interleavedStereo, uint64_t tag) {
    const size_t frames = interleavedStereo.size() / 2;
    if (frames == 0) return;
    // Only the newest frames can survive the bound, so older ones are never copied.
    const size_t keep = std::min(frames, maxBufferedFrames);
    // For a packet of 3000 frames this skips the first 952 and keeps 2048.
    const auto newest = interleavedStereo.subspan(2 * (frames - keep), 2 * keep);
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = speakers_.find(speaker);
    if (it == speakers_.end()) {
        if (speakers_.size() >= maxSpeakers) {
            auto oldest = std::min_element(speakers_.begin(), speakers_.end(), [](const auto& a, const auto& b) {
                return a.second.lastPush < b.second.lastPush;
            });
            speakers_.erase(oldest);
        }
        it = speakers_.emplace(speaker, Speaker{}).first;
    }
    Speaker& s = it->second;
    s.lastPush = ++pushes_;
    const uint64_t start = s.firstFrame + s.buffered();
    // Cutting only when the consumed part is at least as large as the rest means no more samples
    // are moved than are removed.
    if (s.head > 0 && s.head >= s.samples.size() - s.head) {
        s.samples.erase(s.samples.begin(), s.samples.begin() + static_cast<std::ptrdiff_t>(s.head));
        s.head = 0;
    }
    s.samples.insert(s.samples.end(), newest.begin(), newest.end());
    s.starts.emplace_back(start, tag);
    dropped_ += frames - keep;
    const size_t buffered = s.buffered();
    if (buffered > maxBufferedFrames) dropOldest(s, buffered - maxBufferedFrames);
}

void KelVoiceJitterMixer::dropOldest(Speaker& s, size_t frames) {
    s.head += 2 * frames;
    s.firstFrame += frames;
    // With starts 0, 320 and 640 and firstFrame now 400, the packet at 0 goes unreported and the
    // one at 320 is moved to 400.
    dropped_ += frames;
    // A packet whose first frames were dropped is heard from its first frame still buffered.
    while (s.starts.size() > 1 && s.starts[1].first <= s.firstFrame) s.starts.pop_front();
    if (!s.starts.empty() && s.starts.front().first < s.firstFrame) s.starts.front().first = s.firstFrame;
}

void KelVoiceJitterMixer::render(std::span<float> interleavedStereo) {
    std::fill(interleavedStereo.begin(), interleavedStereo.end(), 0.0f);
    const size_t frames = interleavedStereo.size() / 2;
    Heard heard;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Clearing keeps the capacity, which spares the audio thread most allocations.
        heardNow_.clear();
        for (auto& [name, s] : speakers_) {
            s.lowest = std::min(s.lowest, s.buffered());
            s.windowRendered += frames;
            if (s.windowRendered >= windowFrames) {
                // The lowest level is surplus that was never needed during the window: a low of
                // 800 frames drops 480 and leaves 320 of it.
                if (s.lowest != SIZE_MAX && s.lowest > slackFrames) dropOldest(s, s.lowest - slackFrames);
                s.lowest = SIZE_MAX;
                s.windowRendered = 0;
            }
            const size_t take = std::min(frames, s.buffered());
            if (take == 0) continue;
            while (!s.starts.empty() && s.starts.front().first < s.firstFrame + take) {
                heardNow_.push_back(s.starts.front().second);
                s.starts.pop_front();
            }
            const float* from = s.samples.data() + s.head;
            for (size_t i = 0; i < 2 * take; ++i) interleavedStereo[i] += from[i];
            s.head += 2 * take;
            s.firstFrame += take;
        }
        if (!heardNow_.empty()) heard = heard_;
    }
    // Clipped only after all speakers are summed, so the order of adding does not matter.
    for (float& v : interleavedStereo) v = std::clamp(v, -1.0f, 1.0f);
    // heardNow_ is touched only here and under the lock above, and render runs on one thread.
    if (heard) {
        // Called without the lock, so the callback may itself call into the mixer.
        for (uint64_t tag : heardNow_) heard(tag);
    }
}

// Tags still waiting are discarded unreported, while the drop count and the callback stay.
void KelVoiceJitterMixer::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    speakers_.clear();
}

// A render already under way may still call the previous callback after this returns.
void KelVoiceJitterMixer::setOnHeard(Heard heard) {
    std::lock_guard<std::mutex> guard(mutex_);
    heard_ = std::move(heard);
}

size_t KelVoiceJitterMixer::bufferedFrames(const std::string& speaker) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = speakers_.find(speaker);
    return it == speakers_.end() ? 0 : it->second.buffered();
}

size_t KelVoiceJitterMixer::speakerCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return speakers_.size();
}

uint64_t KelVoiceJitterMixer::droppedFrames() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return dropped_;
}
