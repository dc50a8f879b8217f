#include "platform/core/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace AtomicFile {
namespace {

std::string reason(const std::filesystem::path& path, const char* what, int err) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

void syncFolder(const std::filesystem::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // best effort: some file systems refuse fsync on folders
        ::close(fd);
    }
}

}  // namespace

std::filesystem::path temporaryPathFor(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    std::string name = "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                       std::to_string(counter.fetch_add(1)) + "-" + std::to_string(rd() % 100000);
    return target.parent_path() / name;
}

void write(const std::filesystem::path& target, std::string_view bytes) {
    const std::filesystem::path temporary = temporaryPathFor(target);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw WriteError(reason(target, "Cannot write", errno));
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            discard(temporary);
            throw WriteError(reason(target, "Cannot write", err));
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        discard(temporary);
        throw WriteError(reason(target, "Cannot write", err));
    }
    if (::close(fd) != 0) {
        int err = errno;
        discard(temporary);
        throw WriteError(reason(target, "Cannot write", err));
    }
    commit(temporary, target);
}

void commit(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        discard(temporary);
        throw WriteError(reason(target, "Cannot write", err));
    }
    ::fsync(fd);
    ::close(fd);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int err = errno;
        discard(temporary);
        throw WriteError(reason(target, "Cannot replace", err));
    }
    syncFolder(target.parent_path());
}

void discard(const std::filesystem::path& temporary) noexcept {
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
}

}  // namespace AtomicFile
