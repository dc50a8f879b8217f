#pragma once
// Mono float audio from one rate to another through libsamplerate's band-limited sinc converter,
// so whatever lies above the new Nyquist frequency is filtered out instead of folding back as
// aliases. Streaming: each call takes the next input and appends what is ready (the filter holds
// back a few milliseconds). Equal rates pass samples through unchanged. One thread at a time.
#include <cstddef>
#include <span>
#include <string>
#include <vector>

class VoiceResampler {
public:
    // Rates in Hz, each in 1 ... 1,000,000; others leave the resampler failed (error() says why).
    VoiceResampler(double inputRateHz, double outputRateHz);
    ~VoiceResampler();
    VoiceResampler(const VoiceResampler&) = delete;
    VoiceResampler& operator=(const VoiceResampler&) = delete;

    // Appends the converted samples of `input` to `output`; false (with the reason in error())
    // when the converter fails, after which it produces nothing.
    bool process(std::span<const float> input, std::vector<float>& output);

    // Empty while it works.
    const std::string& error() const { return error_; }

private:
    void* state_ = nullptr;  // SRC_STATE
    double ratio_ = 1;
    bool passThrough_ = false;
    std::string error_;
};
