/*
 * Runs microphone capture and voice playback as two separate AudioDevice objects whose static
 * callbacks find this object through userdata. A tap installed while stopped is only stored, and
 * start() opens it along with playback; installed while running, it opens at once. The capture
 * callback reduces interleaved frames to their first channel before calling the tap, while the
 * playback callback lets the source write straight into SDL's buffer. Capture settings change only
 * while the capture device is closed, so they need no lock.
 */
#include "platform/audio/SdlVoiceAudioDevice.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core/Log.h"

SdlVoiceAudioDevice::SdlVoiceAudioDevice(double rateWhenUnknownHz) : rateWhenUnknownHz_(rateWhenUnknownHz) {
    // Without an audio subsystem every later call reports failure instead of throwing.
    audioReady_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (!audioReady_) {
        lastError_ = std::string("No audio: ") + SDL_GetError();
        Log::warning("Voice", lastError_);
    }
}

SdlVoiceAudioDevice::~SdlVoiceAudioDevice() {
    // Both devices are closed before this object's own subsystem reference is dropped.
    stop();
    if (audioReady_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

VoiceAudioDevice::InputFormat SdlVoiceAudioDevice::inputFormat() {
    InputFormat format{rateWhenUnknownHz_, 1};
    if (!audioReady_) return {0, 0};
    SDL_AudioSpec deviceFormat;
    SDL_zero(deviceFormat);
    char* name = nullptr;
    // The default microphone is asked for first, then capture device 0. If neither reports a
    // positive rate, the constructor's fallback rate with one channel stands.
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
    // name is still null when SDL supplied none, which SDL_free accepts.
    SDL_free(name);
    return format;
}

void SdlVoiceAudioDevice::installCaptureTap(InputFormat format, size_t framesPerBlock, CaptureTap tap) {
    // The capture thread reads the tap, its format and the scratch buffer without a lock, so the
    // device has to be closed before they change.
    closeCapture();
    tapFormat_ = format;
    tapFrames_ = framesPerBlock;
    tap_ = std::move(tap);
    channel0_.assign(framesPerBlock, 0.0f);
    // A failed open drops the tap, so playback goes on without capture and a later start() does
    // not try this tap again.
    if (running_ && !openCapture()) tap_ = nullptr;
}

void SdlVoiceAudioDevice::removeCaptureTap() {
    closeCapture();
    tap_ = nullptr;
}

void SdlVoiceAudioDevice::setPlaybackSource(PlaybackSource source) {
    if (playback_) {
        // SDL holds the device lock while the callback runs, so the source cannot be replaced in
        // the middle of a call.
        playback_->lock();
        source_ = std::move(source);
        playback_->unlock();
    } else {
        source_ = std::move(source);
    }
}

bool SdlVoiceAudioDevice::start() {
    if (running_) return true;
    if (!audioReady_) return false;
    AudioDevice::Request request;
    request.wanted = {playbackRateHz, 2, playbackBufferFrames};
    request.callback = &SdlVoiceAudioDevice::play;
    request.userdata = this;
    playback_ = AudioDevice::open(request, lastError_);
    if (!playback_) return false;  // AudioDevice has logged why
    // Playback is still paused here, so a capture failure closes it before the source has been
    // called. The tap stays stored, and another start() will try it again.
    if (tap_ && !openCapture()) {
        playback_.reset();
        return false;
    }
    playback_->resume();
    running_ = true;
    lastError_.clear();
    return true;
}

void SdlVoiceAudioDevice::stop() {
    closeCapture();
    // Closing waits for a running callback, so the source is not in use once this returns.
    playback_.reset();
    running_ = false;
}

bool SdlVoiceAudioDevice::openCapture() {
    const double rate = tapFormat_.sampleRateHz;
    // The negated range also rejects a NaN rate. The zero rate that inputFormat() returns without
    // an audio subsystem ends here too.
    if (!(rate >= 1 && rate <= 1e6) || tapFormat_.channels < 1 || tapFrames_ == 0 || tapFrames_ > 65535) {
        lastError_ = "No microphone: the capture format is not one a sound device can take.";
        Log::warning("Voice", lastError_);
        return false;
    }
    AudioDevice::Request request;
    request.capture = true;
    // No allowed changes: SDL converts, so every callback brings exactly tapFrames_ frames.
    request.wanted = {static_cast<int>(std::lround(rate)), std::min(tapFormat_.channels, 8),
                      static_cast<int>(tapFrames_)};
    request.callback = &SdlVoiceAudioDevice::capture;
    request.userdata = this;
    capture_ = AudioDevice::open(request, lastError_);
    if (!capture_) return false;
    capture_->resume();
    return true;
}

void SdlVoiceAudioDevice::closeCapture() {
    // Closing joins SDL's capture thread, so the tap has finished when this returns.
    capture_.reset();
}

void SdlVoiceAudioDevice::capture(void* self, uint8_t* stream, int lengthBytes) {
    auto* device = static_cast<SdlVoiceAudioDevice*>(self);
    if (!device->tap_ || lengthBytes <= 0) return;
    // This must be the same clamp as in openCapture(), because it is the stride from one frame to
    // the next. With two channels, 4096 bytes make 4096 / 8 = 512 frames, and samples 0, 2, 4 and
    // so on are kept.
    const size_t channels = static_cast<size_t>(std::min(device->tapFormat_.channels, 8));
    const auto* frames = reinterpret_cast<const float*>(stream);
    const size_t count = std::min(static_cast<size_t>(lengthBytes) / (channels * sizeof(float)),
                                  device->channel0_.size());
    for (size_t i = 0; i < count; ++i) device->channel0_[i] = frames[i * channels];
    device->tap_(std::span<const float>(device->channel0_.data(), count));
}

void SdlVoiceAudioDevice::play(void* self, uint8_t* stream, int lengthBytes) {
    auto* device = static_cast<SdlVoiceAudioDevice*>(self);
    if (lengthBytes <= 0) return;
    // Counts single floats, not frames: 256 stereo frames arrive as 2048 bytes and give the source
    // a span of 512.
    const size_t samples = static_cast<size_t>(lengthBytes) / sizeof(float);
    std::span<float> out(reinterpret_cast<float*>(stream), samples);
    if (device->source_) {
        device->source_(out);
    } else {
        std::fill(out.begin(), out.end(), 0.0f);
    }
}
