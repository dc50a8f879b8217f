#pragma once
// Stand-ins for the parts of the facecam that cannot exist here: a scripted camera (there is no
// camera on a test machine) and a segmenter with a known mask. Both speak the real interfaces.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/camera/CameraFrameSource.h"
#include "platform/vision/PersonSegmenter.h"

namespace FacecamTest {

using namespace std::chrono_literals;

// Waits (bounded) until `done` holds; true when it does.
template <typename Predicate>
bool waitFor(std::mutex& m, std::condition_variable& cv, Predicate done, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, limit, done);
}

class ScriptedCamera final : public CameraFrameSource {
public:
    CameraAuthorization status = CameraAuthorization::authorized;
    std::deque<bool> configureResults;  // empty: succeed
    std::deque<bool> startResults;      // empty: succeed
    std::string failureReason;          // what lastError() says after a failure
    std::function<void()> duringConfigure;

    // Written on the feed's queue, read by the test thread.
    std::atomic<int> configureCalls{0};
    std::atomic<int> startCalls{0};
    std::atomic<int> stopCalls{0};
    std::function<void(bool)> pendingAccess;

    CameraAuthorization authorizationStatus() override { return status; }
    void requestAccess(std::function<void(bool)> completion) override { pendingAccess = std::move(completion); }
    bool configure() override {
        ++configureCalls;
        if (duringConfigure) duringConfigure();
        return next(configureResults);
    }
    bool startRunning() override {
        ++startCalls;
        return next(startResults);
    }
    std::string lastError() const override { return failureReason; }
    void stopRunning() override { ++stopCalls; }
    void setFrameHandler(FrameHandler handler) override {
        std::lock_guard<std::mutex> guard(handlerMutex_);
        handler_ = std::move(handler);
    }
    // Delivers a frame as the camera's thread would (here: on the caller's thread).
    void push(drawing::BgraBitmap frame) {
        std::lock_guard<std::mutex> guard(handlerMutex_);
        if (handler_) handler_(std::move(frame));
    }

private:
    static bool next(std::deque<bool>& results) {
        if (results.empty()) return true;
        const bool ok = results.front();
        results.pop_front();
        return ok;
    }
    std::mutex handlerMutex_;
    FrameHandler handler_;
};

class FixedMaskSegmenter final : public PersonSegmenter {
public:
    PersonMask mask;
    bool fail = false;
    std::function<void()> duringSegment;  // runs inside every call
    mutable std::mutex mutex;
    mutable int calls = 0;

    PersonMask segment(const drawing::BgraBitmap&) const override {
        {
            std::lock_guard<std::mutex> guard(mutex);
            ++calls;
        }
        if (duringSegment) duringSegment();
        if (fail) throw SegmentationError("scripted failure");
        return mask;
    }
};

// A mask of w x h, 255 inside [x0, x1) x [y0, y1) and 0 elsewhere.
inline PersonMask rectangleMask(int w, int h, int x0, int y0, int x1, int y1) {
    PersonMask m;
    m.width = w;
    m.height = h;
    m.pixels.assign(std::size_t(w) * std::size_t(h), 0);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) m.pixels[std::size_t(y) * w + x] = 255;
    return m;
}

// 640 x 480, opaque: blue = x mod 256, green = y mod 256, red 200, so every column tells where
// it came from.
inline drawing::BgraBitmap gradientFrame(int w = 640, int h = 480) {
    auto f = drawing::BgraBitmap(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = (f.row(y) + 4 * (x));
            p[0] = std::uint8_t(x % 256), p[1] = std::uint8_t(y % 256), p[2] = 200, p[3] = 255;
        }
    return f;
}

}  // namespace FacecamTest
