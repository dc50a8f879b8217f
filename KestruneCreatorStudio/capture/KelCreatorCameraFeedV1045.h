#pragma once
// The facecam feed: the camera's 640 x 480 frames, segmented and composited (background cut
// out, blurred, or left as it is; optionally mirrored) and handed to `onFrameReady` one bitmap
// at a time.
//
// Threads: configuration, start, stop and every frame run on the feed's own serial queue, one
// at a time; `onFrameReady` and the start completion (on success or camera failure) run there
// too, so the owner moves their work to its own thread. `updateSettings` may be called from any
// thread; a lock guards the mode and mirror flag, and each frame copies both before it starts.
// A frame that arrives while one is being composited replaces any frame still waiting: late
// frames are dropped, never queued.
//
// In studio blur a helper queue of the feed blurs the frame while the feed's queue computes the
// mask, so the two take the time of the longer.
//
// Releasing the feed drops what is still queued (a pending start does nothing), waits for the
// running task and stops the camera.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "KestruneCreatorStudio/capture/KelFacecamBackgroundModeV1045.h"
#include "platform/camera/CameraFrameSource.h"
#include "platform/core/SerialQueue.h"
#include "platform/compositing/ImageCompositor.h"
#include "platform/drawing/BgraBitmap.h"
#include "platform/vision/PersonSegmenter.h"

class KelCreatorCameraFeedV1045 : public std::enable_shared_from_this<KelCreatorCameraFeedV1045> {
public:
    static constexpr const char* liveText = "Live Camera Active";
    static constexpr const char* deniedText = "Camera permission denied \u2014 using Studio Preview";
    static constexpr const char* restrictedText = "Camera restricted \u2014 using Studio Preview";
    static constexpr const char* noCameraText = "No front camera detected \u2014 using Studio Preview";
    static constexpr float blurSigma = 14.0f;
    static constexpr const char* queueLabel = "com.duneloft.pro.creator.facecam";

    using FrameReady = std::function<void(std::shared_ptr<const drawing::BgraBitmap> image)>;
    using StartCompletion = std::function<void(bool live, const std::string& status)>;

    // What the feed runs on; the default feed takes the V4L2 camera, the shared selfie segmenter
    // and a GPU compositor.
    struct Parts {
        std::shared_ptr<CameraFrameSource> camera;
        std::shared_ptr<const PersonSegmenter> segmenter;  // null: segmentation always fails
        std::shared_ptr<ImageCompositor> compositor;       // null: every frame is dropped
    };

    // Builds the feed; touches no camera.
    static std::shared_ptr<KelCreatorCameraFeedV1045> create();
    static std::shared_ptr<KelCreatorCameraFeedV1045> create(Parts parts);
    ~KelCreatorCameraFeedV1045();
    KelCreatorCameraFeedV1045(const KelCreatorCameraFeedV1045&) = delete;
    KelCreatorCameraFeedV1045& operator=(const KelCreatorCameraFeedV1045&) = delete;

    // Stores both under the lock; the next frame uses them.
    void updateSettings(KelFacecamBackgroundModeV1045 bgMode, bool mirrored);

    // Checks camera access and configures (once) and starts the camera on the queue. The
    // completion gets (true, liveText) or (false, one of the three fallback texts). When the
    // camera was found but could not be configured or could not start streaming, the text is
    // noCameraText followed by the camera's reason in parentheses, and the reason is logged.
    void start(StartCompletion completion);

    // The camera's reason for the last failed start, or empty. Any thread.
    std::string lastCameraError() const;

    // Stops the camera on the queue if it runs; the configuration stays. Returns at once.
    void stop();

    // Called on the queue with every finished frame; set it before the first start.
    FrameReady onFrameReady;

    // Frame pixels per mask pixel: W / max(mw, 1) and H / max(mh, 1).
    static std::pair<float, float> maskScale(int frameWidth, int frameHeight, int maskWidth, int maskHeight);

private:
    struct Mailbox;
    explicit KelCreatorCameraFeedV1045(Parts parts);
    void enqueueConfigureAndStart(StartCompletion completion);
    void configureAndStart(const StartCompletion& completion);
    // Keeps the camera's reason, logs it, and gives the fallback text that carries it.
    std::string cameraFailure(const char* what);
    void composite(const drawing::BgraBitmap& frame);

    std::shared_ptr<CameraFrameSource> session_;
    std::unique_ptr<SerialQueue> queue_;
    std::unique_ptr<SerialQueue> helper_;  // blurs the frame the queue composites
    std::shared_ptr<ImageCompositor> compositor_;
    std::shared_ptr<const PersonSegmenter> personSegmenter_;
    std::mutex lock_;
    KelFacecamBackgroundModeV1045 bgMode_ = KelFacecamBackgroundModeV1045::cutoutNoBackground;
    bool mirrored_ = true;
    bool isConfigured_ = false;  // queue only
    bool isRunning_ = false;     // queue only
    std::shared_ptr<Mailbox> mailbox_;
    mutable std::mutex errorLock_;
    std::string lastCameraError_;
};
