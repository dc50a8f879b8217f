#include "platform/core/FileReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

Failure notRegular(mode_t mode) {
    return {systemError(S_ISDIR(mode) ? EISDIR : EINVAL), static_cast<mode_t>(mode & S_IFMT), 0};
}

std::string readInto(const std::filesystem::path& path, size_t maxBytes, Failure& failure) {
    failure = {};
    // Judged before opening: opening a device can have effects of its own, a FIFO can block.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        failure.code = systemError(errno);
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        failure = notRegular(st.st_mode);
        return {};
    }
    // Non-blocking and checked again, in case the name now points at something else.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        failure.code = systemError(errno);
        return {};
    }
    if (::fstat(fd.get(), &st) != 0) {
        failure.code = systemError(errno);
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        failure = notRegular(st.st_mode);
        return {};
    }
    const auto statSize = static_cast<std::uintmax_t>(st.st_size);
    if (statSize > maxBytes) {
        failure = {std::make_error_code(std::errc::file_too_large), 0, statSize};
        return {};
    }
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

std::string read(const std::filesystem::path& path, size_t maxBytes) {
    Failure failure;
    std::string bytes = readInto(path, maxBytes, failure);
    if (!failure.code) return bytes;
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

std::string readWholeFile(const std::filesystem::path& path, size_t maxBytes, std::error_code& error) {
    Failure failure;
    std::string bytes = readInto(path, maxBytes, failure);
    error = failure.code;
    return bytes;
}

}  // namespace FileReader
