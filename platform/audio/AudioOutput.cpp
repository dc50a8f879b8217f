#include "platform/audio/AudioOutput.h"

#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioMixTap.h"

#include <algorithm>
#include <cstring>

AudioOutput::AudioOutput(int sampleRateHz) : sampleRateHz_(sampleRateHz) {
    AudioDevice::Request request;
    request.wanted = {sampleRateHz, 2, 1024};
    request.callback = &AudioOutput::fill;
    request.userdata = this;
    // SDL converts to whatever the device needs, so the callback's format is fixed.
    std::string error;
    device_ = AudioDevice::open(request, error);
    if (!device_) throw Unavailable(error);
    driverName_ = AudioDevice::driverName();
}

AudioOutput::~AudioOutput() {
    // Closed first: the callback reads the loop until the device is closed.
    device_.reset();
}

void AudioOutput::playLoop(const std::vector<float>& left, const std::vector<float>& right, float volume) {
    const size_t frames = std::min(left.size(), right.size());
    std::vector<float> loop(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        loop[2 * i] = left[i] * volume;
        loop[2 * i + 1] = right[i] * volume;
    }
    device_->lock();
    loop_.swap(loop);
    nextFrame_ = 0;
    device_->unlock();
    device_->resume();
    // The previous loop is released here, outside the device lock.
}

void AudioOutput::fill(void* self, uint8_t* stream, int lengthBytes) {
    auto* out = static_cast<AudioOutput*>(self);
    float* dst = reinterpret_cast<float*>(stream);
    size_t wantFrames = static_cast<size_t>(lengthBytes) / (2 * sizeof(float));
    const size_t loopFrames = out->loop_.size() / 2;
    if (loopFrames == 0) {
        std::memset(stream, 0, static_cast<size_t>(lengthBytes));
        AudioMixTap::shared().publish(dst, wantFrames, out->sampleRateHz_);
        return;
    }
    while (wantFrames > 0) {
        const size_t run = std::min(wantFrames, loopFrames - out->nextFrame_);
        std::memcpy(dst, out->loop_.data() + 2 * out->nextFrame_, run * 2 * sizeof(float));
        dst += run * 2;
        wantFrames -= run;
        out->nextFrame_ += run;
        if (out->nextFrame_ == loopFrames) out->nextFrame_ = 0;
    }
    // What was just played, for a recording of the application's sound.
    AudioMixTap::shared().publish(reinterpret_cast<const float*>(stream),
                                  static_cast<size_t>(lengthBytes) / (2 * sizeof(float)), out->sampleRateHz_);
}
