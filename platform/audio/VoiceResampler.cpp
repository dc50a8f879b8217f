/*
 * Converts a mono stream block by block, appending to the caller's vector. The constructor settles
 * on one of three states: failed, pass-through for equal rates, or a live libsamplerate converter,
 * and process() tests them in that order. The converter carries filter history between calls, so
 * the blocks of one stream must go through one object in sequence.
 */
#include "platform/audio/VoiceResampler.h"

#include <samplerate.h>

#include <cmath>

#include "platform/core/Log.h"

VoiceResampler::VoiceResampler(double inputRateHz, double outputRateHz) {
    // Negating the whole range test makes a NaN rate fail as well.
    if (!(inputRateHz >= 1 && inputRateHz <= 1e6 && outputRateHz >= 1 && outputRateHz <= 1e6)) {
        error_ = "unusable sample rates " + std::to_string(inputRateHz) + " -> " + std::to_string(outputRateHz) + " Hz";
        Log::warning("Audio", "Resampler: " + error_);
        return;
    }
    ratio_ = outputRateHz / inputRateHz;
    if (inputRateHz == outputRateHz) {
        passThrough_ = true;
        return;
    }
    int code = 0;
    // Medium quality: a 121 dB signal-to-noise ratio over 90 % of the output band, at a cost that
    // suits a live microphone.
    state_ = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &code);
    if (!state_) {
        error_ = src_strerror(code);
        Log::warning("Audio", "Resampler could not start: " + error_);
    }
}

VoiceResampler::~VoiceResampler() {
    if (state_) src_delete(static_cast<SRC_STATE*>(state_));
}

bool VoiceResampler::process(std::span<const float> input, std::vector<float>& output) {
    // A recorded error is never cleared, so one failure makes every later call return false.
    if (!error_.empty()) return false;
    if (passThrough_) {
        output.insert(output.end(), input.begin(), input.end());
        return true;
    }
    auto* state = static_cast<SRC_STATE*>(state_);
    size_t done = 0;
    // Bounded: every round consumes input or produces output, or the converter has failed.
    for (int round = 0; round < 64 && done < input.size(); ++round) {
        const size_t start = output.size();
        // Room for the remaining input's expected output plus 64 extra samples: 160 samples from
        // 16000 to 48000 Hz have ratio 3 and get 480 + 64 = 544.
        const size_t room = static_cast<size_t>(std::ceil(double(input.size() - done) * ratio_)) + 64;
        output.resize(start + room);
        SRC_DATA data{};
        data.data_in = input.data() + done;
        data.input_frames = static_cast<long>(input.size() - done);
        data.data_out = output.data() + start;
        data.output_frames = static_cast<long>(room);
        // Zero tells the converter that more input may follow, so it keeps its history instead of
        // flushing the tail.
        data.end_of_input = 0;
        data.src_ratio = ratio_;
        const int code = src_process(state, &data);
        if (code != 0) {
            // Removes this round's unused room; samples from earlier rounds stay in the output.
            output.resize(start);
            error_ = src_strerror(code);
            Log::warning("Audio", "Resampler failed: " + error_);
            return false;
        }
        // Cuts the vector back to what was really generated, so the next round appends without a
        // gap.
        output.resize(start + static_cast<size_t>(data.output_frames_gen));
        done += static_cast<size_t>(data.input_frames_used);
        if (data.input_frames_used == 0 && data.output_frames_gen == 0) break;
    }
    return true;
}
