#pragma once
// One open SDL2 audio device, playback or capture, of 32-bit float samples: the one way the
// program opens sound devices. The device starts paused; closing it (the destructor) waits for a
// running callback, so once it returns the callback will not run again. One owner thread calls
// the member functions; the callback runs on SDL's audio thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class AudioDevice {
public:
    // Called on SDL's audio thread with `lengthBytes` bytes of interleaved floats to fill
    // (playback) or to read (capture).
    using Callback = void (*)(void* userdata, uint8_t* stream, int lengthBytes);

    struct Format {
        int sampleRateHz = 0;
        int channels = 0;
        int bufferFrames = 0;  // frames per callback
    };

    struct Request {
        bool capture = false;
        Format wanted;
        // Without a callback a playback device runs in queue mode (queue()).
        Callback callback = nullptr;
        void* userdata = nullptr;
        // Take the device's own rate or channel count rather than have SDL convert: `obtained()`
        // says what came. Otherwise SDL converts and `obtained()` equals `wanted`.
        bool acceptDeviceRate = false;
        bool acceptDeviceChannels = false;
    };

    // Opens the default device. On failure returns null and sets `error` to the reason
    // ("No audio output: ...", "No microphone: ...").
    static std::unique_ptr<AudioDevice> open(const Request& request, std::string& error);

    ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    const Format& obtained() const { return obtained_; }
    uint32_t id() const { return id_; }
    void resume();
    void pause();
    // Holds the callback off while the owner swaps what it reads.
    void lock();
    void unlock();

    // Queue mode only: appends interleaved frames of `obtained().channels`; false when SDL refuses.
    bool queue(const float* interleaved, size_t frames);
    size_t queuedFrames() const;

    // SDL's name of the driver in use ("pulseaudio", "alsa", "dummy", "disk").
    static std::string driverName();

private:
    AudioDevice() = default;
    uint32_t id_ = 0;
    Format obtained_;
};
