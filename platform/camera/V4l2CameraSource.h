#pragma once
// The camera through Video4Linux2 and libv4l2, which converts the common webcam formats (YUYV,
// MJPEG and others) to packed BGR for us; we widen that to opaque BGRA.
//
// Device rule: among the /dev/video* nodes that are video-capture devices with streaming, the
// first (by number) whose card name marks it as built in ("Integrated" or "Built-in", in any
// case), else the first of them. A node that exists but may not be opened (EACCES, EPERM) makes
// the status "denied" when no capture device can be opened at all; Linux has no prompt, so the
// status is never "not determined".
//
// Streaming uses memory-mapped buffers and a capture thread of its own; when several frames are
// waiting, all but the newest go straight back to the driver. Every failure (no device, a format
// refused, buffers, mapping, the stream's start, the camera vanishing) is kept for lastError()
// with the device and the system's reason.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/camera/CameraFrameSource.h"

class V4l2CameraSource final : public CameraFrameSource {
public:
    // Looks among the video* nodes of `deviceFolder`.
    explicit V4l2CameraSource(std::filesystem::path deviceFolder = "/dev");
    // Uses exactly this node.
    static std::unique_ptr<V4l2CameraSource> forDevice(std::filesystem::path device);
    ~V4l2CameraSource() override;

    CameraAuthorization authorizationStatus() override;
    // Linux asks nobody: answers with whether the status is authorized, at once.
    void requestAccess(std::function<void(bool granted)> completion) override;
    bool configure() override;
    bool startRunning() override;
    void stopRunning() override;
    void setFrameHandler(FrameHandler handler) override;
    std::string lastError() const override;

    // The node configure() chose, once configured.
    std::optional<std::filesystem::path> device() const;

private:
    struct Candidate {
        std::filesystem::path path;
        bool denied = false;   // open() said EACCES or EPERM
        bool capture = false;  // a video-capture device with streaming
        bool builtIn = false;
    };
    struct Buffer {
        void* start = nullptr;
        std::size_t length = 0;
    };

    std::vector<Candidate> probe() const;
    void closeDevice();
    void captureLoop();
    // Keeps `reason` for lastError() and returns false. Failures of configure() and
    // startRunning() are logged by their caller, which knows what they cost; a stream that
    // stops on its own is logged here (`log`).
    bool fail(const std::string& reason, bool log = false);

    std::filesystem::path folder_;
    std::optional<std::filesystem::path> only_;
    int fd_ = -1;
    std::optional<std::filesystem::path> device_;
    std::vector<Buffer> buffers_;
    std::size_t bytesPerLine_ = 0;
    bool streaming_ = false;
    std::atomic<bool> stopping_{false};
    int wakeFd_ = -1;  // eventfd that interrupts the capture thread's wait
    std::thread thread_;
    FrameHandler handler_;
    mutable std::mutex errorMutex_;
    std::string lastError_;
};
