#include "platform/core/FileReader.h"

#include "platform/core/Log.h"
#include "platform/core/SystemResources.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <optional>
#include <vector>

namespace FileReader {
namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// What went wrong, with what the user needs to understand it.
struct Failure {
    std::error_code code;
    mode_t kind = 0;              // the file's type when it is not a regular file
    std::uintmax_t size = 0;      // the file's size when it is too large
};

std::error_code systemError(int err) { return {err, std::generic_category()}; }

constexpr std::uintmax_t kParallelPieceBytes = std::uintmax_t{32} << 20;
constexpr std::uintmax_t kMaxReaders = 8;

Failure notRegular(mode_t mode) {
    return {systemError(S_ISDIR(mode) ? EISDIR : EINVAL), static_cast<mode_t>(mode & S_IFMT), 0};
}

// Opens a regular file of at most maxBytes after judging it; -1 with `failure` set otherwise.
// Judged before opening: opening a device can have effects of its own, a FIFO can block. The
// open never blocks and is checked again, in case the name now points at something else.
int openChecked(const std::filesystem::path& path, size_t maxBytes, Failure& failure, std::uintmax_t& size) {
    failure = {};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        failure.code = systemError(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        failure = notRegular(st.st_mode);
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        failure.code = systemError(errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        failure = S_ISREG(st.st_mode) ? Failure{systemError(errno), 0, 0} : notRegular(st.st_mode);
        ::close(fd);
        return -1;
    }
    size = static_cast<std::uintmax_t>(st.st_size);
    if (size > maxBytes) {
        failure = {std::make_error_code(std::errc::file_too_large), 0, size};
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string readInto(const std::filesystem::path& path, size_t maxBytes, Failure& failure) {
    std::uintmax_t statSize = 0;
    const int raw = openChecked(path, maxBytes, failure, statSize);
    if (raw < 0) return {};
    const Descriptor fd(raw);
    // One byte beyond the limit is enough to see that the file grew past it.
    const size_t ceiling = maxBytes == kNoLimit ? kNoLimit : maxBytes + 1;
    // One spare byte, so that reaching the end needs no second buffer in the common case.
    std::string bytes(static_cast<size_t>(statSize) + 1, '\0');
    size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (bytes.size() >= ceiling) break;
            const size_t grown = bytes.size() <= (kNoLimit - 4096) / 2 ? bytes.size() * 2 + 4096 : kNoLimit;
            bytes.resize(std::min(grown, ceiling));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            failure.code = systemError(errno);
            return {};
        }
        done += static_cast<size_t>(n);
    }
    if (done > maxBytes) {
        failure = {std::make_error_code(std::errc::file_too_large), 0, done};
        return {};
    }
    bytes.resize(done);
    return bytes;
}

std::string kindText(mode_t kind) {
    switch (kind) {
        case S_IFDIR: return "it is a folder, not a file";
        case S_IFIFO: return "it is a named pipe, not a regular file";
        case S_IFCHR:
        case S_IFBLK: return "it is a device, not a regular file";
        case S_IFSOCK: return "it is a socket, not a regular file";
        default: return "it is not a regular file";
    }
}

}  // namespace

std::string describeSize(std::uintmax_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

[[noreturn]] void throwFailure(const std::filesystem::path& path, size_t maxBytes, const Failure& failure) {
    std::string reason;
    if (failure.kind != 0) {
        reason = kindText(failure.kind);
    } else if (failure.code == std::errc::file_too_large) {
        reason = "it is " + describeSize(failure.size) + ", more than the " + describeSize(maxBytes) + " allowed here";
    } else {
        reason = failure.code.message();
    }
    throw ReadError("Cannot read " + path.string() + ": " + reason + ".", failure.code);
}

std::string read(const std::filesystem::path& path, size_t maxBytes) {
    Failure failure;
    std::string bytes = readInto(path, maxBytes, failure);
    if (failure.code) throwFailure(path, maxBytes, failure);
    return bytes;
}

Buffer readLarge(const std::filesystem::path& path, size_t maxBytes, const ThreadStarter& starter) {
    Failure failure;
    std::uintmax_t size = 0;
    const int raw = openChecked(path, maxBytes, failure, size);
    if (raw < 0) throwFailure(path, maxBytes, failure);
    const Descriptor fd(raw);
    Buffer buffer;
    buffer.data.reset(new char[static_cast<size_t>(size) + 1]);  // not zeroed: every byte is read over
    buffer.size = static_cast<size_t>(size);
    SystemResources::preferHugePages(buffer.data.get(), buffer.size);
    // Several readers side by side: a large file copies out of the page cache faster so.
    const size_t pieces = static_cast<size_t>(std::clamp<std::uintmax_t>(size / kParallelPieceBytes, 1, kMaxReaders));
    std::vector<int> errors(pieces, 0);
    std::vector<char> shortRead(pieces, 0);
    auto readPiece = [&](size_t i) {
        size_t at = buffer.size / pieces * i;
        const size_t end = i + 1 == pieces ? buffer.size : buffer.size / pieces * (i + 1);
        while (at < end) {
            const ssize_t n = ::pread(fd.get(), buffer.data.get() + at, end - at, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                errors[i] = errno;
                return;
            }
            if (n == 0) {
                shortRead[i] = 1;
                return;
            }
            at += static_cast<size_t>(n);
        }
    };
    std::vector<std::thread> readers;
    readers.reserve(pieces);
    size_t started = 1;
    for (; started < pieces; ++started) {
        std::optional<std::thread> reader;
        try {
            reader = Threads::tryStart(starter, [&readPiece, started] { readPiece(started); }, "FileReader");
        } catch (const std::exception& e) {  // out of memory for the thread's state, say
            Log::warning("FileReader", std::string("Could not start a thread: ") + e.what());
        }
        if (!reader) break;  // the system is out of threads: this one reads the rest
        readers.push_back(std::move(*reader));
    }
    readPiece(0);
    for (size_t i = started; i < pieces; ++i) readPiece(i);
    for (std::thread& t : readers) t.join();
    for (int err : errors) {
        if (err != 0) {
            failure = {systemError(err), 0, 0};
            throwFailure(path, maxBytes, failure);
        }
    }
    char extra;
    ssize_t beyond;
    do {
        beyond = ::pread(fd.get(), &extra, 1, static_cast<off_t>(buffer.size));
    } while (beyond < 0 && errno == EINTR);
    bool changed = beyond != 0;
    for (char s : shortRead) changed = changed || s;
    if (changed) {
        // The file changed size while it was read: read it again the plain way, which judges that.
        const std::string bytes = read(path, maxBytes);
        buffer.data.reset(new char[bytes.size() + 1]);
        buffer.size = bytes.size();
        std::memcpy(buffer.data.get(), bytes.data(), bytes.size());
    }
    return buffer;
}

std::string readWholeFile(const std::filesystem::path& path, size_t maxBytes, std::error_code& error) {
    Failure failure;
    std::string bytes = readInto(path, maxBytes, failure);
    error = failure.code;
    return bytes;
}

}  // namespace FileReader
