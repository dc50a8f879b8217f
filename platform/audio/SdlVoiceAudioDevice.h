#pragma once
// VoiceAudioDevice on SDL2, both directions opened through AudioDevice: the default capture
// device in 32-bit float at its own rate, and a 16 kHz stereo float output whose callback pulls
// from the playback source.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioDevice.h"
#include "platform/audio/VoiceAudioDevice.h"

class SdlVoiceAudioDevice final : public VoiceAudioDevice {
public:
    // Frames per playback callback: 16 ms, short enough that the output adds little delay.
    static constexpr int playbackBufferFrames = 256;

    // `rateWhenUnknownHz` is the capture rate used when the driver reports no format for its default
    // microphone (SDL's disk and dummy drivers, for instance); 0 means such a device cannot capture.
    explicit SdlVoiceAudioDevice(double rateWhenUnknownHz = 48000);
    ~SdlVoiceAudioDevice() override;
    SdlVoiceAudioDevice(const SdlVoiceAudioDevice&) = delete;
    SdlVoiceAudioDevice& operator=(const SdlVoiceAudioDevice&) = delete;

    InputFormat inputFormat() override;
    void installCaptureTap(InputFormat format, size_t framesPerBlock, CaptureTap tap) override;
    void removeCaptureTap() override;
    void setPlaybackSource(PlaybackSource source) override;
    bool start() override;
    void stop() override;

    // The reason the last start() or capture failed; empty after a success.
    const std::string& lastError() const { return lastError_; }

private:
    static void capture(void* self, uint8_t* stream, int lengthBytes);
    static void play(void* self, uint8_t* stream, int lengthBytes);
    bool openCapture();
    void closeCapture();

    bool audioReady_ = false;  // SDL's audio subsystem is initialised
    double rateWhenUnknownHz_;
    std::unique_ptr<AudioDevice> playback_;
    std::unique_ptr<AudioDevice> capture_;
    bool running_ = false;
    std::string lastError_;

    InputFormat tapFormat_;
    size_t tapFrames_ = 0;
    CaptureTap tap_;                  // read by the capture thread only while capture_ is open
    PlaybackSource source_;           // read by the playback thread only while playback_ is open
    std::vector<float> channel0_;     // capture thread's scratch
};
