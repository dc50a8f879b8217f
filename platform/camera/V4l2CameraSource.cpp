/*
 * Finds a capture node, opens it through libv4l2 for packed BGR at one fixed size, and hands
 * frames to a handler as BGRA. probe() gathers the facts from which authorizationStatus() answers
 * and configure() picks a camera; configure() also maps the driver's buffers, and startRunning()
 * needs the descriptor it leaves open. captureLoop() takes filled buffers, copies the newest and
 * queues them again until stopRunning() raises stopping_ and writes to wakeFd_. Descriptor,
 * buffers and stride are set before that thread starts and released after it is joined, so they
 * need no lock; errorMutex_ guards the error text, which both threads write.
 */
#include "platform/camera/V4l2CameraSource.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/Log.h"
#include "platform/core/ThreadName.h"

namespace {

constexpr const char* kComponent = "Camera";

// Takes the number as an argument instead of reading errno, so a caller can save it before cleanup
// calls change it.
std::string systemReason(int error) { return std::error_code(error, std::generic_category()).message(); }

// "YUYV", or the number when the code is not printable.
std::string fourcc(std::uint32_t code) {
    // The first character sits in the lowest byte: 0x56595559 yields 0x59 'Y', 0x55 'U', 0x59 'Y',
    // 0x56 'V'. One byte outside 32 to 126 turns the whole code into its decimal number.
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = char((code >> (8 * i)) & 0xFF);
        if (c < 32 || c > 126) return std::to_string(code);
        s += c;
    }
    return s;
}

// A request, not a guarantee: the driver may grant another number, and configure() accepts 2 or
// more.
constexpr int kBufferCount = 4;

// Repeats a call that a signal interrupted. Other errors, such as EAGAIN from an empty queue, come
// back at once with errno still set for the caller.
int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = v4l2_ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

// The number of a node named videoN, or -1.
int videoNumber(const std::string& name) {
    if (name.size() <= 5 || name.compare(0, 5, "video") != 0) return -1;
    int n = 0;
    for (std::size_t i = 5; i < name.size(); ++i) {
        // The bound is tested before the multiplication: n is at most 100000 when a digit is
        // added, so the result cannot pass 1000009 and an int never overflows.
        if (!std::isdigit(static_cast<unsigned char>(name[i])) || n > 100000) return -1;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

bool marksBuiltIn(const char* card) {
    std::string lower(card);
    // The lambda takes unsigned char because std::tolower() is undefined for negative values,
    // which a plain char above 127 can be.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower.find("integrated") != std::string::npos || lower.find("built-in") != std::string::npos;
}

}  // namespace

V4l2CameraSource::V4l2CameraSource(std::filesystem::path deviceFolder) : folder_(std::move(deviceFolder)) {}

// With only_ set, probe() looks at this one node and skips the folder scan, so the node's name
// need not have the form videoN.
std::unique_ptr<V4l2CameraSource> V4l2CameraSource::forDevice(std::filesystem::path device) {
    auto source = std::make_unique<V4l2CameraSource>(device.parent_path());
    source->only_ = std::move(device);
    return source;
}

// The order matters: the capture thread uses the descriptor and the mapped buffers, so it must
// have ended before closeDevice() releases them.
V4l2CameraSource::~V4l2CameraSource() {
    stopRunning();
    closeDevice();
}

// Gives one candidate per node, in number order, and keeps those that failed, so that callers can
// tell a refused node from an absent one. Each descriptor opened here is closed again; configure()
// opens its choice anew.
std::vector<V4l2CameraSource::Candidate> V4l2CameraSource::probe() const {
    std::vector<std::pair<int, std::filesystem::path>> nodes;
    if (only_) {
        nodes.emplace_back(0, *only_);
    } else {
        std::error_code ec;
        // The error-code overloads end the scan instead of throwing when the folder is missing or
        // unreadable; nodes found before that are kept.
        for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
            const int n = videoNumber(it->path().filename().string());
            if (n >= 0) nodes.emplace_back(n, it->path());
        }
        // Pairs sort by number first, so video2 comes before video10, which a sort by path would
        // reverse.
        std::sort(nodes.begin(), nodes.end());
    }
    std::vector<Candidate> out;
    for (const auto& [number, path] : nodes) {
        Candidate c;
        c.path = path;
        // Only character devices are cameras; a regular file never reaches an ioctl.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            c.denied = errno == EACCES || errno == EPERM;
            out.push_back(c);
            continue;
        }
        if (!S_ISCHR(st.st_mode)) {
            out.push_back(c);
            continue;
        }
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            c.denied = errno == EACCES || errno == EPERM;
            out.push_back(c);
            continue;
        }
        v4l2_capability cap{};
        if (::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
            // When V4L2_CAP_DEVICE_CAPS is set, capabilities describes the whole physical device
            // and device_caps just this node. Without the distinction, a webcam's metadata node
            // would pass for a capture node.
            const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
            c.capture = (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
            // One byte longer than the field and zeroed, so the text ends even if the driver
            // filled all of cap.card.
            char card[sizeof cap.card + 1] = {};
            std::memcpy(card, cap.card, sizeof cap.card);
            c.builtIn = marksBuiltIn(card);
        }
        ::close(fd);
        out.push_back(c);
    }
    return out;
}

// An open camera settles the answer without probing. Otherwise one usable node outweighs refused
// ones, and finding no node at all still counts as authorized; configure() then reports the
// missing device.
CameraAuthorization V4l2CameraSource::authorizationStatus() {
    if (fd_ >= 0) return CameraAuthorization::authorized;
    bool denied = false;
    for (const Candidate& c : probe()) {
        if (c.capture) return CameraAuthorization::authorized;
        denied = denied || c.denied;
    }
    return denied ? CameraAuthorization::denied : CameraAuthorization::authorized;
}

// The completion runs on the caller's thread before this returns, so any lock the caller holds is
// still held. An empty one is skipped.
void V4l2CameraSource::requestAccess(std::function<void(bool granted)> completion) {
    const bool granted = authorizationStatus() == CameraAuthorization::authorized;
    if (completion) completion(granted);
}

// The lock covers just the assignment, so logging never delays a reader of lastError(). The
// constant false lets callers store a reason and return in one statement.
bool V4l2CameraSource::fail(const std::string& reason, bool log) {
    {
        std::lock_guard<std::mutex> g(errorMutex_);
        lastError_ = reason;
    }
    if (log) Log::error(kComponent, reason);
    return false;
}

std::string V4l2CameraSource::lastError() const {
    std::lock_guard<std::mutex> g(errorMutex_);
    return lastError_;
}

bool V4l2CameraSource::configure() {
    if (fd_ >= 0) return true;
    // chosen points into this vector, which must therefore stay alive and unchanged until the path
    // is copied into device_ at the end.
    const auto candidates = probe();
    const Candidate* chosen = nullptr;
    for (const Candidate& c : candidates) {
        if (c.capture && c.builtIn) {
            chosen = &c;
            break;
        }
    }
    // Does nothing when a built-in camera was found; otherwise the first capture node sets chosen
    // and blocks the later ones.
    for (const Candidate& c : candidates) {
        if (!chosen && c.capture) chosen = &c;
    }
    if (!chosen) {
        bool denied = false;
        for (const Candidate& c : candidates) denied = denied || c.denied;
        const std::string where = only_ ? only_->string() : (folder_ / "video*").string();
        return fail(denied ? "No video capture device may be opened at " + where + " (permission denied)."
                           : "No video capture device at " + where + ".");
    }
    const std::string device = chosen->path.string();

    // O_NONBLOCK is what lets captureLoop() drain the queue: with no frame left, VIDIOC_DQBUF
    // fails with EAGAIN instead of waiting for the next one.
    const int raw = ::open(chosen->path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (raw < 0) return fail("The camera " + device + " cannot be opened: " + systemReason(errno) + ".");
    fd_ = v4l2_fd_open(raw, 0);
    if (fd_ < 0) {
        // errno is saved first because close() may overwrite it. raw is still ours to close here;
        // after success, v4l2_close() in closeDevice() does that.
        const int error = errno;
        ::close(raw);
        return fail("The camera " + device + " cannot be opened through libv4l2: " + systemReason(error) + ".");
    }

    // libv4l2 converts whatever the camera sends into packed BGR at the size the driver grants.
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = frameWidth;
    format.fmt.pix.height = frameHeight;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    // Success does not mean the request was met: the driver may adjust the fields and still return
    // 0, hence the comparison that follows.
    if (xioctl(fd_, VIDIOC_S_FMT, &format) != 0) {
        const int error = errno;
        closeDevice();
        return fail("The camera " + device + " refused the format 640 x 480 BGR24: " + systemReason(error) + ".");
    }
    if (format.fmt.pix.width != std::uint32_t(frameWidth) || format.fmt.pix.height != std::uint32_t(frameHeight) ||
        format.fmt.pix.pixelformat != V4L2_PIX_FMT_BGR24 || format.fmt.pix.bytesperline < std::uint32_t(frameWidth) * 3) {
        // Another size is refused rather than guessed at: the feed then reports no camera.
        const std::string granted = std::to_string(format.fmt.pix.width) + " x " + std::to_string(format.fmt.pix.height) +
                                    " " + fourcc(format.fmt.pix.pixelformat);
        closeDevice();
        return fail("The camera " + device + " offers " + granted + " instead of 640 x 480 BGR24.");
    }
    // The stride can exceed the pixel bytes: a row of 640 pixels holds 1920 bytes, but a driver
    // may pad it to 2048. captureLoop() steps from row to row by this value.
    bytesPerLine_ = format.fmt.pix.bytesperline;

    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_, VIDIOC_REQBUFS, &request) != 0) {
        const int error = errno;
        closeDevice();
        return fail("The camera " + device + " gave no capture buffers: " + systemReason(error) + ".");
    }
    // The call has replaced count with the number granted. With a single buffer the driver would
    // have nothing to fill while captureLoop() copies a frame.
    if (request.count < 2) {
        const unsigned count = request.count;
        closeDevice();
        return fail("The camera " + device + " gave " + std::to_string(count) + " capture buffer(s); at least 2 are needed.");
    }
    // Buffers are appended in index order, so a position in buffers_ equals the driver's index;
    // captureLoop() looks them up that way. On a failure midway, closeDevice() unmaps those
    // already added.
    for (std::uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (xioctl(fd_, VIDIOC_QUERYBUF, &buffer) != 0) {
            const int error = errno;
            closeDevice();
            return fail("The camera " + device + " cannot describe capture buffer " + std::to_string(i) + ": " +
                        systemReason(error) + ".");
        }
        void* start = v4l2_mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
        if (start == MAP_FAILED) {
            const int error = errno;
            closeDevice();
            return fail("Capture buffer " + std::to_string(i) + " of the camera " + device + " cannot be mapped: " +
                        systemReason(error) + ".");
        }
        buffers_.push_back({start, buffer.length});
    }
    device_ = chosen->path;
    {
        std::lock_guard<std::mutex> g(errorMutex_);
        lastError_.clear();
    }
    return true;
}

// Also cleans up after a configure() that failed partway, since buffers_ holds just what was
// mapped and fd_ is -1 when nothing is open. Resetting both makes a second call harmless and lets
// configure() begin afresh.
void V4l2CameraSource::closeDevice() {
    for (const Buffer& b : buffers_) v4l2_munmap(b.start, b.length);
    buffers_.clear();
    if (fd_ >= 0) v4l2_close(fd_);
    fd_ = -1;
    device_.reset();
}

// handler_ has no lock and the capture thread reads it, so set it before startRunning() or after
// stopRunning().
void V4l2CameraSource::setFrameHandler(FrameHandler handler) { handler_ = std::move(handler); }

std::optional<std::filesystem::path> V4l2CameraSource::device() const { return device_; }

// Queues the buffers, turns the stream on, makes the wake descriptor and starts the thread last. A
// failure undoes the earlier steps but keeps the device configured, so the call can be repeated.
bool V4l2CameraSource::startRunning() {
    if (streaming_) return true;
    if (fd_ < 0) return fail("The camera cannot start streaming: it is not configured.");
    const std::string device = device_ ? device_->string() : std::string("camera");
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = std::uint32_t(i);
        if (xioctl(fd_, VIDIOC_QBUF, &buffer) != 0) {
            const int error = errno;
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(fd_, VIDIOC_STREAMOFF, &type);  // takes back the buffers queued so far
            return fail("The camera " + device + " did not take capture buffer " + std::to_string(i) + ": " +
                        systemReason(error) + ".");
        }
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd_, VIDIOC_STREAMON, &type) != 0) {
        const int error = errno;
        xioctl(fd_, VIDIOC_STREAMOFF, &type);
        return fail("The camera " + device + " did not start streaming: " + systemReason(error) + ".");
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        const int error = errno;
        xioctl(fd_, VIDIOC_STREAMOFF, &type);
        return fail("The camera " + device + " cannot start streaming: no event descriptor (" + systemReason(error) + ").");
    }
    // An earlier stopRunning() left this true; unless it is cleared before the thread exists, the
    // new loop would end at once.
    stopping_ = false;
    try {
        thread_ = std::thread([this] { captureLoop(); });
    } catch (const std::system_error& e) {
        ::close(wakeFd_);
        wakeFd_ = -1;
        xioctl(fd_, VIDIOC_STREAMOFF, &type);
        return fail("The camera " + device + " cannot start streaming: no capture thread (" + e.what() + ").");
    }
    streaming_ = true;
    {
        std::lock_guard<std::mutex> g(errorMutex_);
        lastError_.clear();
    }
    return true;
}

// Must not be called from the frame handler, which runs on the capture thread: the thread would
// have to join itself.
void V4l2CameraSource::stopRunning() {
    if (!streaming_) return;
    stopping_ = true;
    const std::uint64_t one = 1;
    // Makes poll() return at once; otherwise the loop could sleep for up to 500 ms before it saw
    // stopping_, which is set first for that reason.
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(wakeFd_);
    wakeFd_ = -1;
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    xioctl(fd_, VIDIOC_STREAMOFF, &type);  // also takes every buffer back from the driver
    streaming_ = false;
}

void V4l2CameraSource::captureLoop() {
    ThreadName::setCurrent("camera capture");
    const std::size_t rowBytes = std::size_t(frameWidth) * 3;
    // The last row needs no padding after it: for 640 x 480 with a stride of 2048 this is 2048 *
    // 479 + 1920 = 982912 bytes.
    const std::size_t needed = bytesPerLine_ * (frameHeight - 1) + rowBytes;
    while (!stopping_) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, 500);
        if (stopping_) break;
        if (ready < 0 && errno != EINTR) {
            fail("The camera stopped: waiting for its frames failed (" + systemReason(errno) + ").", true);
            break;
        }
        // POLLIN is tested before the error bits, so waiting frames are still taken when both are
        // set. A time-out or an interrupted wait just goes round again.
        if (ready <= 0 || !(fds[0].revents & POLLIN)) {
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                fail("The camera " + (device_ ? device_->string() : std::string()) +
                     " stopped delivering frames (unplugged or taken by the system).",
                     true);
                break;
            }
            continue;
        }
        // Take every frame that is waiting; only the newest is kept, the others go back at once.
        std::optional<v4l2_buffer> newest;
        // Ends when no buffer can be taken, normally with EAGAIN. If buffers 3, 0 and 1 are
        // waiting, 3 and 0 are queued again in turn and 1 is kept.
        while (true) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (xioctl(fd_, VIDIOC_DQBUF, &buffer) != 0) break;
            if (newest) xioctl(fd_, VIDIOC_QBUF, &*newest);
            newest = buffer;
        }
        if (!newest) continue;
        const v4l2_buffer& b = *newest;
        // The index is checked first because the length test uses it. A frame that is flagged as
        // damaged, too short or longer than its mapping is dropped, but its buffer still goes
        // back, or the driver would run out.
        if (b.index < buffers_.size() && !(b.flags & V4L2_BUF_FLAG_ERROR) && b.bytesused >= needed &&
            b.bytesused <= buffers_[b.index].length && handler_) {
            auto frame = drawing::BgraBitmap(frameWidth, frameHeight);
            const auto* src = static_cast<const std::uint8_t*>(buffers_[b.index].start);
            for (int y = 0; y < frameHeight; ++y) {
                const std::uint8_t* s = src + std::size_t(y) * bytesPerLine_;
                std::uint8_t* d = frame.row(y);
                for (int x = 0; x < frameWidth; ++x, s += 3, d += 4) {
                    // Both layouts store blue, green, red in that order, so the bytes are copied
                    // straight across and just the alpha is added.
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                    d[3] = 255;
                }
            }
            // The buffer goes back before the handler runs, which is possible because frame is a
            // copy; a slow handler then keeps no buffer from the driver. The ioctl writes to its
            // argument, so it gets a copy of the const b.
            v4l2_buffer back = b;
            xioctl(fd_, VIDIOC_QBUF, &back);
            handler_(std::move(frame));
        } else {
            v4l2_buffer back = b;
            xioctl(fd_, VIDIOC_QBUF, &back);
        }
    }
}
