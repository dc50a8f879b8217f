#include "platform/recording/MicrophoneCapture.h"

#include <SDL.h>

MicrophoneCapture::~MicrophoneCapture() { close(); }

bool MicrophoneCapture::open(int sampleRateHz, Samples samples) {
    close();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error_ = std::string("No audio input: ") + SDL_GetError();
        return false;
    }
    samples_ = std::move(samples);
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = sampleRateHz;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = 1024;
    want.callback = &MicrophoneCapture::deliver;
    want.userdata = this;
    SDL_AudioSpec have;
    device_ = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
    if (device_ == 0) {
        error_ = std::string("No microphone: ") + SDL_GetError();
        samples_ = nullptr;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void MicrophoneCapture::close() {
    if (device_ == 0) return;
    // Closing waits for a running callback.
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    samples_ = nullptr;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void MicrophoneCapture::deliver(void* self, uint8_t* stream, int lengthBytes) {
    auto* mic = static_cast<MicrophoneCapture*>(self);
    if (mic->samples_) {
        mic->samples_(reinterpret_cast<const float*>(stream), static_cast<size_t>(lengthBytes) / sizeof(float));
    }
}
