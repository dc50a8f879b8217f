/*
 * Passes a capture device's buffers to the owner's function: open() stores that function before
 * the device starts, deliver() forwards each buffer as a float pointer and frame count, and
 * close() ends both.
 */
#include "platform/recording/MicrophoneCapture.h"

#include "platform/audio/AudioDevice.h"

MicrophoneCapture::~MicrophoneCapture() { close(); }

bool MicrophoneCapture::open(int sampleRateHz, Samples samples) {
    close();
    samples_ = std::move(samples);
    AudioDevice::Request request;
    request.capture = true;
    request.wanted = AudioDevice::Format{sampleRateHz, 1, 1024};
    request.callback = &MicrophoneCapture::deliver;
    request.userdata = this;
    device_ = AudioDevice::open(request, error_);  // the reason is logged there
    if (!device_) {
        samples_ = nullptr;
        return false;
    }
    device_->resume();
    return true;
}

void MicrophoneCapture::close() {
    if (!device_) return;
    // The device goes first because deliver() reads samples_ on the capture thread; clearing it
    // earlier would race with a running callback.
    device_.reset();  // waits for a running callback
    samples_ = nullptr;
}

void MicrophoneCapture::deliver(void* self, uint8_t* stream, int lengthBytes) {
    auto* mic = static_cast<MicrophoneCapture*>(self);
    if (mic->samples_) {
        mic->samples_(reinterpret_cast<const float*>(stream), static_cast<size_t>(lengthBytes) / sizeof(float));
    }
}
