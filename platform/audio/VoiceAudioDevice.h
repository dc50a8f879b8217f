#pragma once
// Microphone capture and voice playback for live voice chat.
//
// Capture hands blocks of a fixed frame count of the microphone's first channel, as 32-bit floats
// at the device's own rate, to a tap on the audio system's capture thread. Playback pulls 16 kHz
// stereo frames from a source on the audio system's playback thread, so whoever mixes the voices
// decides what is heard at the moment it is heard. One owner thread calls the member functions;
// only the tap and the source run elsewhere.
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
    // Runs on the playback thread; fills every sample of `interleavedStereo` (left, right, ...).
    using PlaybackSource = std::function<void(std::span<float> interleavedStereo)>;

    virtual ~VoiceAudioDevice() = default;

    // The default microphone's format.
    virtual InputFormat inputFormat() = 0;
    // Captures in `format`, `framesPerBlock` frames per call of `tap`, while the device runs.
    // Replaces an earlier tap.
    virtual void installCaptureTap(InputFormat format, size_t framesPerBlock, CaptureTap tap) = 0;
    // Ends capture; once it returns, the tap is not running and will not run again.
    virtual void removeCaptureTap() = 0;
    // What playback plays; set while stopped. Without one the output is silent.
    virtual void setPlaybackSource(PlaybackSource source) = 0;
    // Opens playback (and capture when a tap is installed); false when a device cannot be opened,
    // with nothing left open and the reason logged.
    virtual bool start() = 0;
    // Closes both directions; once it returns neither the tap nor the source runs.
    virtual void stop() = 0;
};
