#pragma once
// Microphone capture and voice playback for live voice chat.
//
// Capture hands blocks of a fixed frame count of the microphone's first channel, as 32-bit floats
// at the device's own rate, to a tap on the audio system's capture thread. Playback takes 16 kHz
// stereo float buffers and plays them back to back in the order they were scheduled.
// One owner thread calls the member functions; only the tap runs elsewhere.
#include <cstddef>
#include <functional>
#include <span>

class VoiceAudioDevice {
public:
    static constexpr int playbackRateHz = 16000;

    struct InputFormat {
        double sampleRateHz = 0;  // 0 when the device reports none
        int channels = 0;
    };
    // Runs on the capture thread with channel 0 of one block; the span lives for the call only.
    using CaptureTap = std::function<void(std::span<const float> channel0)>;

    virtual ~VoiceAudioDevice() = default;

    // The default microphone's format.
    virtual InputFormat inputFormat() = 0;
    // Captures in `format`, `framesPerBlock` frames per call of `tap`, while the device runs.
    // Replaces an earlier tap.
    virtual void installCaptureTap(InputFormat format, size_t framesPerBlock, CaptureTap tap) = 0;
    // Ends capture; once it returns, the tap is not running and will not run again.
    virtual void removeCaptureTap() = 0;
    // Opens playback (and capture when a tap is installed); false when a device cannot be opened,
    // with nothing left open.
    virtual bool start() = 0;
    // Closes both directions and drops what was still waiting to play.
    virtual void stop() = 0;
    // Queues one buffer after those already scheduled; false while stopped.
    virtual bool schedule(std::span<const float> left, std::span<const float> right) = 0;
};
