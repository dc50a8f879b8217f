#include "platform/core/FileReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

std::error_code systemError(int err) { return {err, std::generic_category()}; }

}  // namespace

std::string readWholeFile(const std::filesystem::path& path, size_t maxBytes, std::error_code& error) {
    error.clear();
    // Non-blocking so that opening a FIFO without a writer cannot hang; refused below anyway.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        error = systemError(errno);
        return {};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        error = systemError(errno);
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        error = systemError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        return {};
    }
    const auto statSize = static_cast<std::uintmax_t>(st.st_size);
    if (statSize > maxBytes) {
        error = std::make_error_code(std::errc::file_too_large);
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
            error = systemError(errno);
            return {};
        }
        done += static_cast<size_t>(n);
    }
    if (done > maxBytes) {
        error = std::make_error_code(std::errc::file_too_large);
        return {};
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace FileReader
