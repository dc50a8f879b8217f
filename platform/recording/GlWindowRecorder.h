#pragma once
// ScreenRecorder for our own SDL/OpenGL window: each finished frame is read back asynchronously
// through a ring of pixel-buffer objects (the main thread maps a buffer three frames after it
// asked for it, so it does not wait for the GPU) and encoded on a worker thread into an MP4 with H.264 at
// the window's drawable size and an AAC track: what the application plays (the audio mix tap) and,
// when enabled, the default microphone, mixed.
//
// Frames get constant-rate timestamps at `framesPerSecond` from the frame clock: a host faster
// than that rate gives some frames up, a slower one repeats the previous picture. When the
// encoder cannot keep up, frames are dropped evenly to the share it can take, never queued
// beyond `maxQueuedFrames`, and counted (stats(), and the log). A window resized during a
// recording is cropped or padded with black to the size it had at the start.
//
// The movie is written from its first frame into the destination folder as a hidden file, a
// fragmented MP4 whose fragments (about `fragmentSeconds` each) are handed to the system as they
// are complete, so what was recorded before a crash, a kill or a full disk still plays. At stop
// it is given the name asked for (numbered when that is taken). When writing fails mid-recording
// (a full disk), the failure handler is told; the following stop keeps what was written.
// Destroying the recorder waits for a stop in progress to finish; a recording that was never
// stopped is abandoned and its scratch file removed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/core/SerialQueue.h"
#include "platform/media/Mp4Writer.h"
#include "platform/recording/ScreenRecorder.h"

class GlWindowRecorder final : public ScreenRecorder {
public:
    struct Options {
        int framesPerSecond = 60;
        int audioSampleRateHz = 44100;
        int64_t videoBitRate = 12'000'000;
        // Fast enough for 1440 x 900 at 60 fps on four cores with room to spare.
        const char* encoderPreset = "superfast";
        int encoderThreads = 0;                // 0: as many as the machine suggests
        int maxQueuedFrames = 6;               // frames waiting for the encoder before new ones are dropped
        double fragmentSeconds = 1.0;          // at most this much is lost to a crash
        // Where the recording is written when no destination folder was set; empty: the
        // system's temporary folder.
        std::filesystem::path scratchDirectory;
    };

    struct Stats {
        int64_t framesCaptured = 0;  // handed to the encoder
        int64_t framesDropped = 0;   // given up because the encoder was behind
        int64_t framesEncoded = 0;
    };

    GlWindowRecorder();
    explicit GlWindowRecorder(Options options);
    ~GlWindowRecorder() override;
    GlWindowRecorder(const GlWindowRecorder&) = delete;
    GlWindowRecorder& operator=(const GlWindowRecorder&) = delete;

    // A current GL context with pixel-buffer objects and map-buffer-range, and H.264 and AAC encoders.
    bool isAvailable() override;
    void setMicrophoneEnabled(bool enabled) override { micEnabled_ = enabled; }
    void setCameraEnabled(bool) override {}  // the facecam is part of the window
    void startRecording(Completion completion) override;
    void stopRecording(const std::filesystem::path& outputFile, Completion completion) override;
    void captureFrame(int pixelWidth, int pixelHeight) override;
    void setDestinationFolder(const std::filesystem::path& folder) override { destination_ = folder; }
    void setFailureHandler(FailureHandler handler) override;
    std::filesystem::path lastSavedFile() const override;

    // The movie writer's settings for a recording of width x height pixels with `options`.
    static Mp4Writer::Settings writerSettings(const Options& options, int width, int height);

    bool isRecording() const { return session_ != nullptr; }
    // Of the running recording, or of the last one.
    Stats stats() const;

private:
    struct Session;
    void flushReadbacks(const std::shared_ptr<Session>& s, bool all);
    void releaseGl(Session& s);
    void dropFailedStart();

    Options options_;
    bool micEnabled_ = false;
    std::shared_ptr<Session> session_;  // the running recording, main thread
    std::shared_ptr<Session> last_;     // the last one, for stats()
    std::filesystem::path destination_;
    std::shared_ptr<FailureHandler> failureHandler_;
    mutable std::mutex savedMutex_;
    std::filesystem::path lastSaved_;
    std::unique_ptr<SerialQueue> worker_;
};
