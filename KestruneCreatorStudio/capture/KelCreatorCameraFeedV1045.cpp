#include "KestruneCreatorStudio/capture/KelCreatorCameraFeedV1045.h"

#include <algorithm>
#include <future>
#include <optional>

#include "platform/camera/V4l2CameraSource.h"
#include "platform/compositing/GlImageCompositor.h"
#include "platform/core/Log.h"
#include "platform/vision/SelfieSegmenter.h"

// The newest camera frame not yet composited. The camera's thread drops a frame here and posts
// one task to the queue; a frame arriving before that task runs replaces the waiting one.
struct KelCreatorCameraFeedV1045::Mailbox {
    std::mutex mutex;
    std::optional<drawing::BgraBitmap> pending;
    bool scheduled = false;
    SerialQueue::Poster post;
    // Read on the feed's queue only, which the feed's destructor ends first.
    KelCreatorCameraFeedV1045* feed = nullptr;

    void deliver(drawing::BgraBitmap&& frame, const std::shared_ptr<Mailbox>& self) {
        bool schedule = false;
        {
            std::lock_guard<std::mutex> guard(mutex);
            pending = std::move(frame);
            schedule = !scheduled;
            scheduled = true;
        }
        if (!schedule) return;
        post([self] {
            std::optional<drawing::BgraBitmap> frame;
            {
                std::lock_guard<std::mutex> guard(self->mutex);
                frame.swap(self->pending);
                self->scheduled = false;
            }
            if (!frame) return;
            if (self->feed) self->feed->composite(*frame);
        });
    }
};

std::shared_ptr<KelCreatorCameraFeedV1045> KelCreatorCameraFeedV1045::create() {
    Parts parts;
    parts.camera = std::make_shared<V4l2CameraSource>();
    parts.segmenter = SelfieSegmenter::shared();
    try {
        parts.compositor = GlImageCompositor::create();
    } catch (const CompositingError& e) {
        Log::error("Facecam", std::string(e.what()) + " The facecam shows no frames.");
    }
    return create(std::move(parts));
}

std::shared_ptr<KelCreatorCameraFeedV1045> KelCreatorCameraFeedV1045::create(Parts parts) {
    return std::shared_ptr<KelCreatorCameraFeedV1045>(new KelCreatorCameraFeedV1045(std::move(parts)));
}

KelCreatorCameraFeedV1045::KelCreatorCameraFeedV1045(Parts parts)
    : session_(std::move(parts.camera)),
      queue_(std::make_unique<SerialQueue>(queueLabel)),
      helper_(std::make_unique<SerialQueue>(std::string(queueLabel) + ".blur")),
      compositor_(std::move(parts.compositor)),
      personSegmenter_(std::move(parts.segmenter)),
      mailbox_(std::make_shared<Mailbox>()) {
    mailbox_->post = queue_->poster();
    mailbox_->feed = this;
    // The handler holds the mailbox only, never the feed, so the camera's thread cannot end up
    // releasing the feed (which stops that same thread).
    if (session_) {
        session_->setFrameHandler([mailbox = mailbox_](drawing::BgraBitmap&& frame) {
            mailbox->deliver(std::move(frame), mailbox);
        });
    }
}

KelCreatorCameraFeedV1045::~KelCreatorCameraFeedV1045() {
    // Pending tasks are dropped and the running one (if another thread's) is waited for; then
    // no task can reach the camera any more. A running composite waits for its blur, so the
    // helper queue goes second.
    queue_.reset();
    helper_.reset();
    if (session_) {
        session_->stopRunning();
        session_->setFrameHandler(nullptr);
    }
}

std::pair<float, float> KelCreatorCameraFeedV1045::maskScale(int frameWidth, int frameHeight, int maskWidth,
                                                             int maskHeight) {
    return {float(frameWidth) / float(std::max(maskWidth, 1)), float(frameHeight) / float(std::max(maskHeight, 1))};
}

void KelCreatorCameraFeedV1045::updateSettings(KelFacecamBackgroundModeV1045 bgMode, bool mirrored) {
    std::lock_guard<std::mutex> guard(lock_);
    bgMode_ = bgMode;
    mirrored_ = mirrored;
}

void KelCreatorCameraFeedV1045::start(StartCompletion completion) {
    if (!session_) {
        if (completion) completion(false, restrictedText);
        return;
    }
    switch (session_->authorizationStatus()) {
        case CameraAuthorization::authorized:
            enqueueConfigureAndStart(std::move(completion));
            return;
        case CameraAuthorization::notDetermined: {
            std::weak_ptr<KelCreatorCameraFeedV1045> weak = weak_from_this();
            session_->requestAccess([weak, completion = std::move(completion)](bool granted) {
                if (!granted) {
                    if (completion) completion(false, deniedText);
                    return;
                }
                if (auto feed = weak.lock()) feed->enqueueConfigureAndStart(completion);
            });
            return;
        }
        case CameraAuthorization::restricted:
        case CameraAuthorization::denied:
            if (completion) completion(false, restrictedText);
            return;
    }
}

void KelCreatorCameraFeedV1045::enqueueConfigureAndStart(StartCompletion completion) {
    // Queue tasks hold the feed by pointer, never by reference count: the destructor drops the
    // queue (waiting for a running task) before anything else, so a task never outlives the
    // feed, and the feed's last release never happens on its own queue.
    queue_->post([this, completion = std::move(completion)] { configureAndStart(completion); });
}

std::string KelCreatorCameraFeedV1045::lastCameraError() const {
    std::lock_guard<std::mutex> guard(errorLock_);
    return lastCameraError_;
}

std::string KelCreatorCameraFeedV1045::cameraFailure(const char* what) {
    const std::string reason = session_->lastError();
    {
        std::lock_guard<std::mutex> guard(errorLock_);
        lastCameraError_ = reason.empty() ? std::string(what) : reason;
    }
    Log::error("Facecam", std::string(what) + (reason.empty() ? "." : ": " + reason) + " Showing the studio preview.");
    if (reason.empty()) return noCameraText;
    const std::string shown = reason.back() == '.' ? reason.substr(0, reason.size() - 1) : reason;
    return std::string(noCameraText) + " (" + shown + ")";
}

void KelCreatorCameraFeedV1045::configureAndStart(const StartCompletion& completion) {
    if (!isConfigured_) {
        if (!session_->configure()) {
            const std::string text = cameraFailure("The camera could not be set up");
            if (completion) completion(false, text);
            return;
        }
        isConfigured_ = true;
    }
    if (!isRunning_) {
        // A stream that does not start is a failure, not a live camera; the configuration stays,
        // so the next start only tries the stream again.
        if (!session_->startRunning()) {
            const std::string text = cameraFailure("The camera could not start streaming");
            if (completion) completion(false, text);
            return;
        }
        isRunning_ = true;
    }
    {
        std::lock_guard<std::mutex> guard(errorLock_);
        lastCameraError_.clear();
    }
    if (completion) completion(true, liveText);
}

void KelCreatorCameraFeedV1045::stop() {
    queue_->post([this] {
        if (!isRunning_) return;
        session_->stopRunning();
        isRunning_ = false;
    });
}

void KelCreatorCameraFeedV1045::composite(const drawing::BgraBitmap& frame) {
    if (frame.width <= 0 || frame.height <= 0 || !compositor_) return;
    KelFacecamBackgroundModeV1045 mode;
    bool mirrored;
    {
        std::lock_guard<std::mutex> guard(lock_);
        mode = bgMode_;
        mirrored = mirrored_;
    }

    CompositeRequest request;
    request.frame = &frame;
    request.mirrored = mirrored;
    request.background = CompositeBackground::wholeFrame;
    std::optional<PersonMask> mask;
    std::optional<ReducedBlur> blurred;
    if (mode != KelFacecamBackgroundModeV1045::fullCamera && personSegmenter_) {
        // In studio blur the frame's blur is made on the helper queue meanwhile; `frame`
        // outlives the wait below. It takes a fraction of the segmentation's time, so it is
        // normally done by the time the mask is.
        std::future<ReducedBlur> blur;
        if (mode == KelFacecamBackgroundModeV1045::studioBlur) {
            auto job = std::make_shared<std::packaged_task<ReducedBlur()>>([&frame] { return reducedGaussianBlur(frame, blurSigma); });
            blur = job->get_future();
            helper_->post([job] { (*job)(); });
        }
        // Segmentation sees the camera's own, unmirrored frame; the mask is mirrored with it.
        try {
            mask = personSegmenter_->segment(frame);
        } catch (const SegmentationError&) {
            mask.reset();  // the (mirrored) frame passes through
        } catch (...) {
            if (blur.valid()) blur.wait();  // the helper reads `frame`: never leave before it is done
            throw;
        }
        if (blur.valid()) {
            try {
                blurred = blur.get();
            } catch (const std::future_error&) {
                blurred.reset();  // the helper queue is closing with the feed: the compositor blurs
            }
        }
    }
    if (mask && mask->pixels.size() >= std::size_t(std::max(mask->width, 0)) * std::size_t(std::max(mask->height, 0))) {
        request.mask = {mask->width, mask->height, mask->pixels.data()};
        std::tie(request.maskScaleX, request.maskScaleY) = maskScale(frame.width, frame.height, mask->width, mask->height);
        request.background = mode == KelFacecamBackgroundModeV1045::studioBlur ? CompositeBackground::blurred
                                                                                : CompositeBackground::transparent;
        request.blurSigma = blurSigma;
        if (blurred) request.blurredFrame = &*blurred;
    }

    std::shared_ptr<const drawing::BgraBitmap> image;
    try {
        image = std::make_shared<const drawing::BgraBitmap>(compositor_->composite(request));
    } catch (const CompositingError&) {
        return;  // a frame that cannot be rendered is dropped
    }
    if (onFrameReady) onFrameReady(std::move(image));
}
