#pragma once
// A camera as the facecam drives it: whether we may use it, configuring it once, starting and
// stopping the stream, and 640 x 480 BGRA frames handed to a handler as they arrive.
#include <functional>
#include <string>

#include "platform/drawing/BgraBitmap.h"

enum class CameraAuthorization { notDetermined, restricted, denied, authorized };

class CameraFrameSource {
public:
    static constexpr int frameWidth = 640;
    static constexpr int frameHeight = 480;

    // Called on a capture thread of the source with each frame (opaque BGRA). A late frame is
    // dropped by the source rather than queued, so the handler always gets the newest one.
    using FrameHandler = std::function<void(drawing::BgraBitmap&& frame)>;

    virtual ~CameraFrameSource() = default;

    virtual CameraAuthorization authorizationStatus() = 0;
    // Asks the user for access; `completion` gets the answer, on any thread.
    virtual void requestAccess(std::function<void(bool granted)> completion) = 0;

    // Finds the camera and sets it to 640 x 480. False when there is none, it cannot be opened,
    // it refuses that size or its buffers cannot be had; the source is then unconfigured and may
    // be configured again, and lastError() says why.
    virtual bool configure() = 0;
    // Starts streaming to the handler; blocks until the stream runs. False, with lastError()
    // saying why, when it could not start.
    virtual bool startRunning() = 0;
    // Stops streaming; no handler call is running or follows once this returns.
    virtual void stopRunning() = 0;
    // Set before the first startRunning().
    virtual void setFrameHandler(FrameHandler handler) = 0;
    // Why the last configure() or startRunning() failed, or the stream stopped on its own (a
    // camera unplugged); empty when nothing failed or the source cannot tell. Any thread.
    virtual std::string lastError() const { return {}; }
};
