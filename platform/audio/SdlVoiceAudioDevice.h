#pragma once
// VoiceAudioDevice on SDL2: the default capture device in 32-bit float at its own rate, and a
// 16 kHz stereo float output fed from SDL's audio queue.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/VoiceAudioDevice.h"

class SdlVoiceAudioDevice final : public VoiceAudioDevice {
public:
    // `rateWhenUnknownHz` is the capture rate used when the driver reports no format for its default
    // microphone (SDL's disk and dummy drivers, for instance); 0 means such a device cannot capture.
    explicit SdlVoiceAudioDevice(double rateWhenUnknownHz = 48000);
    ~SdlVoiceAudioDevice() override;
    SdlVoiceAudioDevice(const SdlVoiceAudioDevice&) = delete;
    SdlVoiceAudioDevice& operator=(const SdlVoiceAudioDevice&) = delete;

    InputFormat inputFormat() override;
    void installCaptureTap(InputFormat format, size_t framesPerBlock, CaptureTap tap) override;
    void removeCaptureTap() override;
    bool start() override;
    void stop() override;
    bool schedule(std::span<const float> left, std::span<const float> right) override;

    // Frames queued and not yet played (0 while stopped).
    size_t queuedFrames() const;

private:
    static void capture(void* self, uint8_t* stream, int lengthBytes);
    bool openCapture();
    void closeCapture();

    bool audioReady_ = false;  // SDL's audio subsystem is initialised
    double rateWhenUnknownHz_;
    uint32_t playback_ = 0;
    uint32_t capture_ = 0;
    bool running_ = false;

    InputFormat tapFormat_;
    size_t tapFrames_ = 0;
    CaptureTap tap_;             // read by the capture thread only while capture_ is open
    std::vector<float> channel0_;  // capture thread's scratch
    std::vector<float> interleaved_;  // owner thread's scratch
};
