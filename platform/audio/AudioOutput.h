#pragma once
// Looping playback on the default SDL2 audio output: stereo 32-bit float frames at a fixed rate.
// SDL's audio thread runs the callback, which plays the loop from its first frame and wraps at its
// end; playLoop() swaps a new loop in under the device lock, so the callback never sees half a swap.
// One owner thread calls the member functions.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class AudioDevice;

class AudioOutput {
public:
    // Thrown when there is no audio output; what() carries SDL's reason.
    class Unavailable : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Opens the default output device at sampleRateHz, two float channels, paused and silent.
    explicit AudioOutput(int sampleRateHz = 44100);
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Replaces whatever plays with the loop of left and right (the shorter length counts), each sample
    // times volume, starting at its first frame; unpauses the device. An empty loop plays silence.
    void playLoop(const std::vector<float>& left, const std::vector<float>& right, float volume);

    int sampleRateHz() const { return sampleRateHz_; }
    // SDL's name of the driver in use ("pulseaudio", "alsa", "dummy", "disk").
    std::string driverName() const { return driverName_; }

private:
    static void fill(void* self, uint8_t* stream, int lengthBytes);

    std::unique_ptr<AudioDevice> device_;
    int sampleRateHz_ = 0;
    std::string driverName_;
    std::vector<float> loop_;  // interleaved left/right; guarded by the device lock
    size_t nextFrame_ = 0;     // guarded by the device lock
};
