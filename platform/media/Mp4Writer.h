#pragma once
// Writes one MP4 file: H.264 video (libx264, yuv420p tagged BT.709, limited range) from BGRA frames,
// and optionally an AAC stereo track (FFmpeg's native encoder) from interleaved float or 16-bit
// samples. Packets from both encoders are interleaved by time as they come.
//
// The file is complete only once finish() has returned; a writer destroyed before that leaves an
// unfinished file behind, which the caller should discard, unless it is fragmented: then every
// fragment written so far plays, also after a crash, a kill or a full disk. Every failure throws Mp4Writer::Error with
// a text that says what failed and FFmpeg's reason. One thread at a time.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>

class Mp4Writer {
public:
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct Settings {
        int width = 1920;  // both even, as yuv420p needs
        int height = 1080;
        int framesPerSecond = 30;
        int64_t videoBitRate = 16'000'000;  // average, bit/s
        int keyFrameIntervalFrames = 0;     // a key frame exactly every this many frames; 0: the encoder picks
        // x264's speed preset; live capture takes a faster one ("veryfast") to keep up in real time.
        const char* encoderPreset = "fast";
        bool withAudio = true;
        int audioSampleRateHz = 44100;  // stereo
        int64_t audioBitRate = 192'000;
        // Fragmented MP4: an empty index up front, then self-contained fragments of about this
        // length, each handed to the system as it is complete. 0: one index at the end.
        double fragmentSeconds = 0;
        // Encoder threads; 0: as many as the machine suggests.
        int encoderThreads = 0;
        // Frames the encoder looks ahead for its rate control; 0: the preset's (30 for "fast"). Each
        // is a frame held in memory: 10 keep a 1080p video's memory down at little cost for short clips.
        int lookaheadFrames = 0;
        // Colour conversion: exact rounding (slower) or the fast SIMD path (within 1 level), on
        // this many threads, each taking a band of rows.
        bool exactColorConversion = true;
        int conversionThreads = 1;
    };

    // True when this FFmpeg has the H.264 (libx264) and AAC encoders the writer needs.
    static bool encodersAvailable();

    // Creates the file at `path` (MP4 whatever its name), opens both encoders and writes the header.
    Mp4Writer(const std::filesystem::path& path, const Settings& settings);
    ~Mp4Writer();
    Mp4Writer(const Mp4Writer&) = delete;
    Mp4Writer& operator=(const Mp4Writer&) = delete;

    // Encodes one frame of width x height BGRA pixels, rows top to bottom, `strideBytes` apart
    // (at least width * 4), shown at frameIndex / framesPerSecond seconds. Frame indices must rise;
    // a gap leaves the previous frame on screen.
    void appendVideoFrame(const uint8_t* bgra, size_t strideBytes, int64_t frameIndex);

    // Appends `frames` stereo frames (left, right, left, ...) right after the audio appended so far;
    // floats are full scale at +-1.0. Either kind may be used, also in turn.
    void appendAudio(const float* interleaved, size_t frames);
    void appendAudio(const int16_t* interleaved, size_t frames);

    // Flushes both encoders, writes the trailer and closes the file.
    void finish();

    int64_t videoFramesWritten() const;
    // Seconds of video that would play from the file as it stands: those of the fragments
    // complete on disk, all of it once finished, 0 for an unfinished unfragmented file.
    double playableSeconds() const;
    int64_t audioFramesWritten() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};
