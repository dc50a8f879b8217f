/*
 * Connects the overlay's state to the camera feed, the recorder and the pulse timer. A recording
 * counts as running only once the recorder confirms the start, and as ended only once it answers
 * the stop; in between, a flag marks the stop as pending so that a failure report or a quit does
 * not ask for another. Callbacks carry a copy of the posting function, so they can hop to the main
 * queue without touching a controller that may be gone. The camera and the recording share one
 * timer, dropped when neither needs it.
 */
#include "KestruneCreatorStudio/capture/KelCreatorStudioControllerV1045.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "KestruneCreatorStudio/capture/KelViralAutoClipper9x16V1030.h"
#include "platform/core/Log.h"
#include "platform/recording/FileManagerReveal.h"
#include "platform/recording/GlWindowRecorder.h"
#include "platform/window/MainQueue.h"

using Controller = KelCreatorStudioControllerV1045;

std::shared_ptr<Controller> Controller::create() { return create(Parts{}); }

std::shared_ptr<Controller> Controller::create(Parts parts) {
    std::shared_ptr<Controller> c(new Controller(std::move(parts)));
    // Must follow construction: weak_from_this is still empty inside the constructor.
    c->wireFeed();
    std::weak_ptr<Controller> weak = c;
    auto post = c->parts_.postToMain;
    c->recorder_->setFailureHandler([weak, post](const std::string& reason) {
        post([weak, reason] {
            if (auto self = weak.lock()) self->recordingFailed(reason);
        });
    });
    return c;
}

// Fills the empty functions in once, so the other methods call them without checking.
Controller::KelCreatorStudioControllerV1045(Parts parts) : parts_(std::move(parts)) {
    if (!parts_.postToMain) parts_.postToMain = [](std::function<void()> task) { MainQueue::shared().post(std::move(task)); };
    if (!parts_.scheduleTimer) parts_.scheduleTimer = &RepeatingTimer::scheduledOnMainQueue;
    if (!parts_.secondsSince1970) {
        parts_.secondsSince1970 = [] {
            return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        };
    }
    if (!parts_.clipsDirectory) parts_.clipsDirectory = &KelViralAutoClipper9x16V1030::defaultClipsDirectory;
    if (!parts_.reveal) parts_.reveal = &FileManagerReveal::revealInBackground;
    cameraFeed_ = parts_.cameraFeed ? parts_.cameraFeed : KelCreatorCameraFeedV1045::create();
    recorder_ = parts_.recorder ? parts_.recorder : std::make_shared<GlWindowRecorder>();
}

// No weak pointer to the controller can be locked any more, so the quit path passes a completion
// that does nothing. If the host has already called it, the call here returns at once.
Controller::~KelCreatorStudioControllerV1045() {
    dropPulseTimer();
    // Quitting mid-recording keeps what was recorded rather than losing it.
    finishRecordingForQuit("Recording");
}

void Controller::finishRecordingForQuit(const std::string& gameTitle) {
    // A stop already pending saves the file itself; a second one would ask the recorder to save
    // the same recording under another name.
    if (!isRecording_ || quitStopIssued_ || stopIssued_) return;
    quitStopIssued_ = true;
    const auto seconds = int64_t(std::trunc(parts_.secondsSince1970()));
    recorder_->stopRecording(parts_.clipsDirectory() / recordingFileName(gameTitle, seconds),
                             [](std::optional<std::string>) {});
}

void Controller::wireFeed() {
    std::weak_ptr<Controller> weak = weak_from_this();
    auto post = parts_.postToMain;
    cameraFeed_->onFrameReady = [weak, post](CameraFrame image) {
        // The frame pointer is moved along, so no pixels are copied; `mutable` allows the move out
        // of the capture.
        post([weak, image = std::move(image)]() mutable {
            if (auto c = weak.lock()) c->setLatestCameraFrame(std::move(image));
        });
    };
}

// Posts even when already on the main thread, so the work runs as a later task, not inside the
// caller.
void Controller::onMain(std::function<void(Controller&)> work) {
    std::weak_ptr<Controller> weak = weak_from_this();
    parts_.postToMain([weak, work = std::move(work)] {
        if (auto c = weak.lock()) work(*c);
    });
}

void Controller::setBackgroundMode(KelFacecamBackgroundModeV1045 v) {
    set(backgroundMode_, v);
    // The feed takes mode and mirror flag as a pair, so each setter sends the other's current
    // value along.
    cameraFeed_->updateSettings(backgroundMode_, isMirrored_);
}

void Controller::setIsMirrored(bool v) {
    set(isMirrored_, v);
    cameraFeed_->updateSettings(backgroundMode_, isMirrored_);
}

void Controller::toggleCamera() {
    setIsCameraEnabled(!isCameraEnabled_);
    if (isCameraEnabled_) {
        // The setters push only when called, so this brings the feed in line with the controller
        // before it starts.
        cameraFeed_->updateSettings(backgroundMode_, isMirrored_);
        std::weak_ptr<Controller> weak = weak_from_this();
        auto post = parts_.postToMain;
        // A failed start leaves the camera switched on here; only the live flag and the status
        // text show the fallback.
        cameraFeed_->start([weak, post](bool ok, const std::string& text) {
            post([weak, ok, text] {
                if (auto c = weak.lock()) {
                    c->setIsUsingLiveHardwareCamera(ok);
                    c->setStatusMessage(text);
                }
            });
        });
        startPulseTimer();
    } else {
        cameraFeed_->stop();
        setIsUsingLiveHardwareCamera(false);
        // A running recording still needs the timer for its clock.
        if (!isRecording_) dropPulseTimer();
    }
}

void Controller::startPulseTimer() {
    // Camera and recording both call this; a second timer would make the clock run at double
    // speed.
    if (timer_) return;
    std::weak_ptr<Controller> weak = weak_from_this();
    // The controller owns the timer, so a strong pointer in the block would keep both alive.
    timer_ = parts_.scheduleTimer(pulseIntervalSeconds, [weak] {
        if (auto c = weak.lock()) c->onMain([](Controller& self) { self.tick(); });
    });
}

void Controller::dropPulseTimer() {
    if (!timer_) return;
    timer_->invalidate();
    timer_.reset();
}

void Controller::tick() {
    // The clock counts ticks, not time passed, so a late or lost tick makes it lag.
    if (isRecording_) setRecordingElapsedSeconds(recordingElapsedSeconds_ + 1);
    const double t = parts_.secondsSince1970();
    // The level comes from the time alone, not from sound. The product lies between 0 and 1, so
    // the meter moves between 0.18 and 0.73, and rests at 0 with the microphone off.
    setMicActivityLevel(isMicIncluded_ ? std::abs(std::sin(4.7 * t) * std::cos(2.3 * t)) * 0.55 + 0.18 : 0.0);
}

void Controller::toggleRecording(const std::string& gameTitle) {
    if (isRecording_) {
        stopRecording(gameTitle);
    } else {
        startRecording(gameTitle);
    }
}

void Controller::recordingFailed(const std::string& reason) {
    // Ignores a failure reported when nothing runs or when a stop is already under way, which will
    // save the file anyway.
    if (!isRecording_ || stopIssued_) return;
    Log::warning("CreatorStudio", "The recording stops: " + reason);
    stopRecording(recordingTitle_);
}

void Controller::startRecording(const std::string& gameTitle) {
    if (!recorder_->isAvailable()) {
        setStatusMessage(recorderUnavailableText);
        return;
    }
    // The recorder gets its microphone, camera and folder settings before the start.
    recorder_->setMicrophoneEnabled(isMicIncluded_);
    recorder_->setCameraEnabled(false);
    // Written into the clips folder from the first frame, so nothing rests on a temporary folder.
    recorder_->setDestinationFolder(parts_.clipsDirectory());
    recordingTitle_ = gameTitle;
    std::weak_ptr<Controller> weak = weak_from_this();
    auto post = parts_.postToMain;
    recorder_->startRecording([weak, post](std::optional<std::string> error) {
        post([weak, error = std::move(error)] {
            auto c = weak.lock();
            if (!c) return;
            // Leaving here keeps the recording flag, the clock and the timer as they were.
            if (error) {
                Log::warning("CreatorStudio", "The recording did not start: " + *error);
                c->setStatusMessage(recordErrorPrefix + *error);
                return;
            }
            c->setIsRecording(true);
            c->setRecordingElapsedSeconds(0);
            c->setStatusMessage(c->isMicIncluded_ ? recordingWithMicText : recordingGameAudioText);
            // Does nothing if the camera already runs the timer; the first tick may then come in
            // less than a quarter second.
            c->startPulseTimer();
        });
    });
}

void Controller::stopRecording(const std::string& gameTitle) {
    const std::filesystem::path folder = parts_.clipsDirectory();
    const std::string name = recordingFileName(gameTitle, int64_t(std::trunc(parts_.secondsSince1970())));
    const std::filesystem::path file = folder / name;
    std::weak_ptr<Controller> weak = weak_from_this();
    auto post = parts_.postToMain;
    // Set before the call, so it already holds however soon the recorder answers. The recording
    // flag stays true until then, and ticks go on counting.
    stopIssued_ = true;
    recorder_->stopRecording(file, [weak, post, file](std::optional<std::string> error) {
        post([weak, error = std::move(error), file] {
            auto c = weak.lock();
            if (!c) return;
            c->stopIssued_ = false;
            c->setIsRecording(false);
            // Runs before the error check, so the timer is dropped after a failed save as well.
            if (!c->isCameraEnabled_) c->dropPulseTimer();
            if (error) {
                Log::warning("CreatorStudio", "Recording not saved in full: " + *error);
                c->setStatusMessage(saveNotePrefix + *error);
                return;
            }
            // The recorder numbers the name when it was taken.
            const std::filesystem::path saved = c->recorder_->lastSavedFile().empty() ? file : c->recorder_->lastSavedFile();
            c->setStatusMessage(savedPrefix + saved.filename().string());
            c->parts_.reveal(saved);
        });
    });
}

double Controller::clampScale(double value) {
    // NaN fails both comparisons and lands on the lower bound.
    if (!(value >= minScale)) return minScale;
    return value > maxScale ? maxScale : value;
}

// The floor of 40 leaves room to drag even in a tiny or empty container. In one of 1000 x 80 the
// limits are 440 and 40 (0.42 x 80 is only 33.6), so an offset of (500, -60) becomes (440, -40).
Controller::Size Controller::clampOffset(Size offset, Size container) {
    auto bound = [](double fraction, double extent) {
        const double b = fraction * extent;
        return b >= 40.0 ? b : 40.0;  // a NaN extent gives 40
    };
    auto clampAxis = [](double v, double limit) {
        if (!(v >= -limit)) return -limit;
        return v > limit ? limit : v;
    };
    return {clampAxis(offset.width, bound(0.44, container.width)), clampAxis(offset.height, bound(0.42, container.height))};
}

std::string Controller::formattedRecordingTime() const {
    const int64_t ticks = recordingElapsedSeconds_;
    char text[48];
    // 500 ticks give 500 / 240 = 2 minutes and 125 mod 60 = 5 seconds, "02:05". Minutes do not
    // roll over into hours: 24000 ticks read "100:00".
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(ticks / 240),
                  static_cast<long long>((ticks / 4) % 60));
    return text;
}

// The seconds tell recordings of one title apart; two names made within the same second are equal.
std::string Controller::recordingFileName(const std::string& gameTitle, int64_t secondsSince1970) {
    return KelViralAutoClipper9x16V1030::fileNameTitle(gameTitle) + "_CreatorRec_" + std::to_string(secondsSince1970) +
           ".mp4";
}
