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
    // Ends the running recording and writes the movie to `outputFile`; the completion tells
    // whether the file is complete. Nothing ever stands under that name half-written.
    virtual void stopRecording(const std::filesystem::path& outputFile, Completion completion) = 0;

    // Main thread, with the window's GL context current: the frame of pixelWidth x pixelHeight
    // pixels is complete in the window's back buffer.
    virtual void captureFrame(int pixelWidth, int pixelHeight) = 0;
};
