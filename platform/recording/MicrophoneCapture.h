#pragma once
// The default microphone through SDL2 capture, as mono 32-bit floats at a rate we choose (SDL
// converts). The callback runs on SDL's capture thread; it must only copy and return.
// Main thread for open and close.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio/AudioDevice.h"

class MicrophoneCapture {
public:
    using Samples = std::function<void(const float* mono, size_t frames)>;

    MicrophoneCapture() = default;
    ~MicrophoneCapture();
    MicrophoneCapture(const MicrophoneCapture&) = delete;
    MicrophoneCapture& operator=(const MicrophoneCapture&) = delete;

    // Opens and starts capture; false with nothing open when there is no microphone (error()
    // says why).
    bool open(int sampleRateHz, Samples samples);
    // Once it returns, the callback is not running and will not run again.
    void close();
    bool isOpen() const { return device_ != nullptr; }
    const std::string& error() const { return error_; }

private:
    static void deliver(void* self, uint8_t* stream, int lengthBytes);

    std::unique_ptr<AudioDevice> device_;
    Samples samples_;
    std::string error_;
};
