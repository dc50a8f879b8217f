#include "platform/audio/SdlVoiceAudioDevice.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

SdlVoiceAudioDevice::SdlVoiceAudioDevice(double rateWhenUnknownHz) : rateWhenUnknownHz_(rateWhenUnknownHz) {
    // Without an audio subsystem every later call reports failure instead of throwing.
    audioReady_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

SdlVoiceAudioDevice::~SdlVoiceAudioDevice() {
    stop();
    if (audioReady_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

VoiceAudioDevice::InputFormat SdlVoiceAudioDevice::inputFormat() {
    InputFormat format{rateWhenUnknownHz_, 1};
    if (!audioReady_) return {0, 0};
    SDL_AudioSpec deviceFormat;
    SDL_zero(deviceFormat);
    char* name = nullptr;
    if (SDL_GetDefaultAudioInfo(&name, &deviceFormat, 1) == 0 && deviceFormat.freq > 0) {
        format.sampleRateHz = deviceFormat.freq;
        format.channels = deviceFormat.channels;
    } else if (SDL_GetNumAudioDevices(1) > 0) {
        SDL_zero(deviceFormat);
        if (SDL_GetAudioDeviceSpec(0, 1, &deviceFormat) == 0 && deviceFormat.freq > 0) {
            format.sampleRateHz = deviceFormat.freq;
            format.channels = deviceFormat.channels;
        }
    }
    SDL_free(name);
    return format;
}

void SdlVoiceAudioDevice::installCaptureTap(InputFormat format, size_t framesPerBlock, CaptureTap tap) {
    closeCapture();
    tapFormat_ = format;
    tapFrames_ = framesPerBlock;
    tap_ = std::move(tap);
    channel0_.assign(framesPerBlock, 0.0f);
    if (running_ && !openCapture()) tap_ = nullptr;
}

void SdlVoiceAudioDevice::removeCaptureTap() {
    closeCapture();
    tap_ = nullptr;
}

bool SdlVoiceAudioDevice::start() {
    if (running_) return true;
    if (!audioReady_) return false;
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = playbackRateHz;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 512;
    want.callback = nullptr;  // queue mode: schedule() appends, SDL plays in order
    SDL_AudioSpec have;
    playback_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (playback_ == 0) return false;
    if (tap_ && !openCapture()) {
        SDL_CloseAudioDevice(playback_);
        playback_ = 0;
        return false;
    }
    SDL_PauseAudioDevice(playback_, 0);
    running_ = true;
    return true;
}

void SdlVoiceAudioDevice::stop() {
    closeCapture();
    if (playback_ != 0) {
        SDL_CloseAudioDevice(playback_);
        playback_ = 0;
    }
    running_ = false;
}

bool SdlVoiceAudioDevice::schedule(std::span<const float> left, std::span<const float> right) {
    if (playback_ == 0) return false;
    const size_t frames = std::min(left.size(), right.size());
    interleaved_.resize(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        interleaved_[2 * i] = left[i];
        interleaved_[2 * i + 1] = right[i];
    }
    const size_t bytes = interleaved_.size() * sizeof(float);
    if (bytes > 0x7fffffffu) return false;
    return SDL_QueueAudio(playback_, interleaved_.data(), static_cast<Uint32>(bytes)) == 0;
}

size_t SdlVoiceAudioDevice::queuedFrames() const {
    return playback_ == 0 ? 0 : SDL_GetQueuedAudioSize(playback_) / (2 * sizeof(float));
}

bool SdlVoiceAudioDevice::openCapture() {
    const double rate = tapFormat_.sampleRateHz;
    if (!(rate >= 1 && rate <= 1e6) || tapFormat_.channels < 1 || tapFrames_ == 0 || tapFrames_ > 65535) {
        return false;
    }
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = static_cast<int>(std::lround(rate));
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(std::min(tapFormat_.channels, 8));
    want.samples = static_cast<Uint16>(tapFrames_);
    want.callback = &SdlVoiceAudioDevice::capture;
    want.userdata = this;
    SDL_AudioSpec have;
    // No allowed changes: SDL converts, so every callback brings exactly tapFrames_ frames.
    capture_ = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
    if (capture_ == 0) return false;
    SDL_PauseAudioDevice(capture_, 0);
    return true;
}

void SdlVoiceAudioDevice::closeCapture() {
    // Closing joins SDL's capture thread, so the tap has finished when this returns.
    if (capture_ != 0) {
        SDL_CloseAudioDevice(capture_);
        capture_ = 0;
    }
}

void SdlVoiceAudioDevice::capture(void* self, uint8_t* stream, int lengthBytes) {
    auto* device = static_cast<SdlVoiceAudioDevice*>(self);
    if (!device->tap_ || lengthBytes <= 0) return;
    const size_t channels = static_cast<size_t>(std::min(device->tapFormat_.channels, 8));
    const auto* frames = reinterpret_cast<const float*>(stream);
    const size_t count = std::min(static_cast<size_t>(lengthBytes) / (channels * sizeof(float)),
                                  device->channel0_.size());
    for (size_t i = 0; i < count; ++i) device->channel0_[i] = frames[i * channels];
    device->tap_(std::span<const float>(device->channel0_.data(), count));
}
