#pragma once
// Records the application's own window with its sound (and the microphone when enabled) into a
// movie file named only when the recording stops.
//
// The owner calls every member on the main thread. Completions may run on any thread; the owner
// moves their work to its own thread. A recording's pictures come from captureFrame(), which the
// host calls once per frame after everything of the frame is drawn and before the swap.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class ScreenRecorder {
public:
    // Empty on success, else a text for the user saying what failed.
    using Completion = std::function<void(std::optional<std::string> error)>;

    virtual ~ScreenRecorder() = default;

    // True when a recording can be made here now.
    virtual bool isAvailable() = 0;
    // Taken by the next start.
    virtual void setMicrophoneEnabled(bool enabled) = 0;
    virtual void setCameraEnabled(bool enabled) = 0;

    // Starts a recording; the completion tells whether it runs.
    virtual void startRecording(Completion completion) = 0;
    // Ends the running recording and saves the movie as `outputFile` (numbered when that name is
    // taken; nothing is ever replaced); the completion tells whether the file is complete.
    // Nothing ever stands under that name half-written, except what a failed recording kept: it
    // plays up to the failure, and the completion's text says so.
    virtual void stopRecording(const std::filesystem::path& outputFile, Completion completion) = 0;

    // Main thread, with the window's GL context current: the frame of pixelWidth x pixelHeight
    // pixels is complete in the window's back buffer.
    virtual void captureFrame(int pixelWidth, int pixelHeight) = 0;

    // The folder the next recording will be saved in, so that it is written there from its first
    // frame (and a full disk elsewhere cannot lose it). Taken by the next start.
    virtual void setDestinationFolder(const std::filesystem::path& /*folder*/) {}
    // Called, on any thread, when a running recording can go no further (the disk is full, say),
    // with the reason. The owner then stops it, which keeps what was written.
    using FailureHandler = std::function<void(const std::string& reason)>;
    virtual void setFailureHandler(FailureHandler /*handler*/) {}
    // The file the last successful or partly successful stop saved, which may carry a number
    // ("_2") when its name was taken; empty when nothing was saved.
    virtual std::filesystem::path lastSavedFile() const { return {}; }
};
