#pragma once
// The state behind the creator overlay: toolbar, facecam (on or off, background, shape, mirror,
// position and size), microphone, the screen recording with its clock, a synthetic mic meter, the
// newest facecam frame and one status text. It owns one facecam feed and a screen recorder, and a
// quarter-second pulse timer that runs while the camera is on or a recording runs.
//
// Main thread only. Work from other threads (frames, the feed's start result, the recorder's
// completions) comes back as tasks on the main queue that hold the controller weakly, so a task
// arriving after the controller is gone does nothing. Every property setter calls objectWillChange
// before the value changes. Destroying the controller invalidates the timer and stops a running
// recording, saving it into the clips folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KestruneCreatorStudio/capture/KelCreatorCameraFeedV1045.h"
#include "KestruneCreatorStudio/capture/KelFacecamBackgroundModeV1045.h"
#include "KestruneCreatorStudio/capture/KelFacecamShapeV1045.h"
#include "platform/drawing/BgraBitmap.h"
#include "platform/recording/ScreenRecorder.h"
#include "platform/window/RepeatingTimer.h"

class KelCreatorStudioControllerV1045 : public std::enable_shared_from_this<KelCreatorStudioControllerV1045> {
public:
    static constexpr double pulseIntervalSeconds = 0.25;
    static constexpr double minScale = 0.55;
    static constexpr double maxScale = 2.2;

    static constexpr const char* readyText = "Creator Cam Ready";
    static constexpr const char* recorderUnavailableText =
        "Screen Recorder ready (enable Screen Recording in System Settings)";
    static constexpr const char* recordingWithMicText = "REC (Game + Mic + Cam)";
    static constexpr const char* recordingGameAudioText = "REC (Game Audio)";
    static constexpr const char* recordErrorPrefix = "Rec error: ";
    static constexpr const char* savedPrefix = "Saved ";
    static constexpr const char* saveNotePrefix = "Save note: ";

    // Width and height in points.
    struct Size {
        double width = 0;
        double height = 0;
        bool operator==(const Size&) const = default;
    };
    using CameraFrame = std::shared_ptr<const drawing::BgraBitmap>;
    using TimerFactory = std::function<std::unique_ptr<RepeatingTimer>(double intervalSeconds, RepeatingTimer::Block block)>;

    // What the controller runs on; an empty part takes the real one.
    struct Parts {
        std::shared_ptr<KelCreatorCameraFeedV1045> cameraFeed;  // default: the V4L2 facecam
        std::shared_ptr<ScreenRecorder> recorder;               // default: our own window's recorder
        TimerFactory scheduleTimer;                             // default: a timer on the main queue
        std::function<void(std::function<void()>)> postToMain;  // default: MainQueue::shared()
        std::function<double()> secondsSince1970;               // default: the system clock
        std::function<std::filesystem::path()> clipsDirectory;  // default: the clips folder
        std::function<void(const std::filesystem::path&)> reveal;  // default: the file manager
    };

    static std::shared_ptr<KelCreatorStudioControllerV1045> create();
    static std::shared_ptr<KelCreatorStudioControllerV1045> create(Parts parts);
    ~KelCreatorStudioControllerV1045();
    KelCreatorStudioControllerV1045(const KelCreatorStudioControllerV1045&) = delete;
    KelCreatorStudioControllerV1045& operator=(const KelCreatorStudioControllerV1045&) = delete;

    // Switches the facecam on (pushing the settings, starting the feed and the pulse timer) or off
    // (stopping the feed; the timer too unless a recording runs). The status text and the last
    // frame stay.
    void toggleCamera();
    // Stops the running recording, saving it under a name made from `gameTitle`, or starts one.
    // A recording the recorder cannot go on with (a full disk) is stopped by the controller and
    // saved under the title it was started with; the status then says why.
    void toggleRecording(const std::string& gameTitle);

    // min(max(v, 0.55), 2.2); NaN gives 0.55.
    static double clampScale(double value);
    // Each axis within +-max(0.44 x container width, 40) and +-max(0.42 x container height, 40);
    // a NaN component gives its axis's negative bound.
    static Size clampOffset(Size offset, Size container);
    // "%02d:%02d" of recordingElapsedSeconds in quarter-second ticks: minutes = ticks / 240,
    // seconds = ticks / 4 mod 60.
    std::string formattedRecordingTime() const;
    // The title (blanks and unsafe characters as underscores), "_CreatorRec_", the seconds, ".mp4".
    static std::string recordingFileName(const std::string& gameTitle, int64_t secondsSince1970);

    // Published properties.
    bool isToolbarExpanded() const { return isToolbarExpanded_; }
    bool isCameraEnabled() const { return isCameraEnabled_; }
    KelFacecamBackgroundModeV1045 backgroundMode() const { return backgroundMode_; }
    KelFacecamShapeV1045 frameShape() const { return frameShape_; }
    bool isMirrored() const { return isMirrored_; }
    bool isMicIncluded() const { return isMicIncluded_; }
    bool isRecording() const { return isRecording_; }
    int64_t recordingElapsedSeconds() const { return recordingElapsedSeconds_; }  // quarter-second ticks
    double micActivityLevel() const { return micActivityLevel_; }
    const std::string& statusMessage() const { return statusMessage_; }
    const CameraFrame& latestCameraFrame() const { return latestCameraFrame_; }
    bool isUsingLiveHardwareCamera() const { return isUsingLiveHardwareCamera_; }
    Size offset() const { return offset_; }
    double scale() const { return scale_; }

    void setIsToolbarExpanded(bool v) { set(isToolbarExpanded_, v); }
    void setIsCameraEnabled(bool v) { set(isCameraEnabled_, v); }
    // Both push the mode and the mirror flag into the feed.
    void setBackgroundMode(KelFacecamBackgroundModeV1045 v);
    void setIsMirrored(bool v);
    void setFrameShape(KelFacecamShapeV1045 v) { set(frameShape_, v); }
    void setIsMicIncluded(bool v) { set(isMicIncluded_, v); }
    void setIsRecording(bool v) { set(isRecording_, v); }
    void setRecordingElapsedSeconds(int64_t v) { set(recordingElapsedSeconds_, v); }
    void setMicActivityLevel(double v) { set(micActivityLevel_, v); }
    void setStatusMessage(std::string v) { set(statusMessage_, std::move(v)); }
    void setLatestCameraFrame(CameraFrame v) { set(latestCameraFrame_, std::move(v)); }
    void setIsUsingLiveHardwareCamera(bool v) { set(isUsingLiveHardwareCamera_, v); }
    void setOffset(Size v) { set(offset_, v); }
    void setScale(double v) { set(scale_, v); }

    // Called before any property changes.
    std::function<void()> objectWillChange;

    // For a host that is quitting: a running recording is stopped and saved under a name made
    // from `gameTitle`; its completion is not waited for (the recorder finishes the file itself).
    void finishRecordingForQuit(const std::string& gameTitle);

    // The recorder, for the host's per-frame capture.
    ScreenRecorder& recorder() { return *recorder_; }
    bool hasPulseTimer() const { return timer_ != nullptr; }

private:
    explicit KelCreatorStudioControllerV1045(Parts parts);
    void wireFeed();
    void startPulseTimer();
    void dropPulseTimer();
    void tick();
    void startRecording(const std::string& gameTitle);
    void stopRecording(const std::string& gameTitle);
    // The recorder could go no further (a full disk): stop, keeping what was written.
    void recordingFailed(const std::string& reason);
    // Runs `work` on the main thread with the controller, if it still exists then.
    void onMain(std::function<void(KelCreatorStudioControllerV1045&)> work);

    template <typename T, typename V>
    void set(T& field, V&& value) {
        if (objectWillChange) objectWillChange();
        field = std::forward<V>(value);
    }

    bool isToolbarExpanded_ = false;
    bool isCameraEnabled_ = false;
    KelFacecamBackgroundModeV1045 backgroundMode_ = KelFacecamBackgroundModeV1045::cutoutNoBackground;
    KelFacecamShapeV1045 frameShape_ = KelFacecamShapeV1045::freeCutout;
    bool isMirrored_ = true;
    bool isMicIncluded_ = true;
    bool isRecording_ = false;
    int64_t recordingElapsedSeconds_ = 0;
    double micActivityLevel_ = 0.25;
    std::string statusMessage_ = readyText;
    CameraFrame latestCameraFrame_;
    bool isUsingLiveHardwareCamera_ = false;
    Size offset_{-16, -96};
    double scale_ = 1.0;

    Parts parts_;
    std::shared_ptr<KelCreatorCameraFeedV1045> cameraFeed_;
    std::shared_ptr<ScreenRecorder> recorder_;
    std::unique_ptr<RepeatingTimer> timer_;
    bool quitStopIssued_ = false;
    bool stopIssued_ = false;         // a stop was asked for and not yet answered
    std::string recordingTitle_;      // the title given at start, for a stop nobody asked for
};
