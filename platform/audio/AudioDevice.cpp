/*
 * Opens a default SDL playback or capture device and wraps it in an owning object. open()
 * validates the request, takes a reference on SDL's audio subsystem, opens the device and records
 * the resulting format. Each object holds one device id and one subsystem reference, and the
 * destructor gives both back. queue() and queuedFrames() use the recorded channel count to convert
 * between frames and SDL's byte counts.
 */
#include "platform/audio/AudioDevice.h"

#include <SDL.h>

#include <algorithm>
#include <limits>

#include "platform/core/Log.h"

std::unique_ptr<AudioDevice> AudioDevice::open(const Request& request, std::string& error) {
    const char* what = request.capture ? "No microphone: " : "No audio output: ";
    const Format& wanted = request.wanted;
    // These bounds keep the narrowing casts below lossless: channels go into a Uint8 and
    // bufferFrames into a Uint16, whose largest value is 65535.
    if (wanted.sampleRateHz < 1 || wanted.channels < 1 || wanted.channels > 8 || wanted.bufferFrames < 1 ||
        wanted.bufferFrames > 65535) {
        error = std::string(what) + "the requested format is not one a sound device can take.";
        Log::warning("Audio", error);
        return nullptr;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = what + std::string(SDL_GetError());
        Log::warning("Audio", error);
        return nullptr;
    }
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = wanted.sampleRateHz;
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(wanted.channels);
    want.samples = static_cast<Uint16>(wanted.bufferFrames);
    want.callback = request.callback;
    want.userdata = request.userdata;
    int allowed = 0;
    if (request.acceptDeviceRate) allowed |= SDL_AUDIO_ALLOW_FREQUENCY_CHANGE;
    if (request.acceptDeviceChannels) allowed |= SDL_AUDIO_ALLOW_CHANNELS_CHANGE;
    SDL_AudioSpec have;
    SDL_zero(have);
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, request.capture ? 1 : 0, &want, &have, allowed);
    if (id == 0) {
        // The error text is copied before the subsystem is released, as that call may change SDL's
        // error state.
        error = what + std::string(SDL_GetError());
        Log::warning("Audio", error);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    std::unique_ptr<AudioDevice> device(new AudioDevice());
    device->id_ = id;
    device->obtained_ = Format{have.freq, have.channels, have.samples};
    if (!request.acceptDeviceRate) device->obtained_.sampleRateHz = wanted.sampleRateHz;
    if (!request.acceptDeviceChannels) device->obtained_.channels = wanted.channels;
    error.clear();
    return device;
}

AudioDevice::~AudioDevice() {
    // The device must be closed while the subsystem reference is still held.
    SDL_CloseAudioDevice(id_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void AudioDevice::resume() { SDL_PauseAudioDevice(id_, 0); }
void AudioDevice::pause() { SDL_PauseAudioDevice(id_, 1); }
void AudioDevice::lock() { SDL_LockAudioDevice(id_); }
void AudioDevice::unlock() { SDL_UnlockAudioDevice(id_); }

bool AudioDevice::queue(const float* interleaved, size_t frames) {
    const size_t bytes = frames * size_t(std::max(obtained_.channels, 1)) * sizeof(float);
    // The limit is 2147483647 bytes, so with stereo floats at 8 bytes a frame, 268435455 frames
    // still pass.
    if (bytes > size_t(std::numeric_limits<Uint32>::max() / 2)) return false;
    return SDL_QueueAudio(id_, interleaved, static_cast<Uint32>(bytes)) == 0;
}

size_t AudioDevice::queuedFrames() const {
    return SDL_GetQueuedAudioSize(id_) / (size_t(std::max(obtained_.channels, 1)) * sizeof(float));
}

std::string AudioDevice::driverName() {
    const char* driver = SDL_GetCurrentAudioDriver();
    // SDL returns null when no audio driver is initialised, and a std::string must not be built
    // from null.
    return driver ? driver : "";
}
