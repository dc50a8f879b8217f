#include "platform/core/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicFile {
namespace {

constexpr const char* kTemporaryMark = ".tmp-";
constexpr size_t kMaxNameStemBytes = 200;  // leaves room for the mark within NAME_MAX
constexpr int kMaxLinkHops = 40;

std::string reason(const std::filesystem::path& path, const char* what, int err) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

// The file a save replaces: the end of any chain of symbolic links, and its permission bits
// when it exists.
struct Destination {
    std::filesystem::path file;
    std::optional<mode_t> mode;
};

Destination resolve(const std::filesystem::path& target) {
    std::filesystem::path p = target;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st{};
        if (::lstat(p.c_str(), &st) != 0) {
            const int err = errno;
            // A missing file is created; a missing folder fails when the temporary is made.
            if (err == ENOENT) return {p, std::nullopt};
            throw WriteError(reason(target, "Cannot write", err));
        }
        if (S_ISLNK(st.st_mode)) {
            char buffer[PATH_MAX];
            const ssize_t n = ::readlink(p.c_str(), buffer, sizeof buffer);
            if (n < 0) throw WriteError(reason(target, "Cannot write", errno));
            const std::filesystem::path link(std::string(buffer, static_cast<size_t>(n)));
            p = link.is_absolute() ? link : p.parent_path() / link;
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            throw WriteError("Cannot replace " + target.string() + ": it is not a regular file");
        }
        return {p, static_cast<mode_t>(st.st_mode & 07777)};
    }
    throw WriteError(reason(target, "Cannot write", ELOOP));
}

std::filesystem::path folderOf(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// The process id in a name of ours, "." stem ".tmp-" pid "-" counter "-" random, or 0.
pid_t writerOf(std::string_view name) {
    if (name.size() < 2 || name[0] != '.') return 0;
    const size_t mark = name.rfind(kTemporaryMark);
    if (mark == std::string_view::npos || mark == 0) return 0;
    std::string_view rest = name.substr(mark + std::strlen(kTemporaryMark));
    long long numbers[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        if (digits == 0 || digits > 10) return 0;
        for (size_t d = 0; d < digits; ++d) numbers[i] = numbers[i] * 10 + (rest[d] - '0');
        rest.remove_prefix(digits);
        if (i < 2) {
            if (rest.empty() || rest[0] != '-') return 0;
            rest.remove_prefix(1);
        }
    }
    if (!rest.empty() || numbers[0] <= 0 || numbers[0] > INT_MAX) return 0;
    return static_cast<pid_t>(numbers[0]);
}

// Removes the temporary files of writers whose process has ended (killed mid-save, say): nobody
// will commit them. Only regular files of ours, named as ours; failures change nothing.
void removeStaleTemporaries(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const int dirFd = ::dirfd(dir);
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t writer = writerOf(entry->d_name);
        if (writer == 0 || writer == self) continue;
        if (::kill(writer, 0) == 0 || errno != ESRCH) continue;  // still running, or not ours to judge
        struct stat st{};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

void syncFolder(const std::filesystem::path& folder, const std::filesystem::path& target) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw WriteError(reason(target, "Cannot flush the folder of", errno));
    const int result = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    // Some file systems do not sync folders at all; that is no failure of this save.
    if (result != 0 && err != EINVAL && err != ENOTSUP && err != EROFS) {
        throw WriteError(reason(target, "Cannot flush the folder of", err));
    }
}

}  // namespace

namespace {

std::filesystem::path temporaryName(const Destination& destination) {
    static std::atomic<unsigned> counter{0};
    std::string stem = destination.file.filename().string();
    if (stem.size() > kMaxNameStemBytes) stem.resize(kMaxNameStemBytes);
    std::random_device rd;
    const std::string name = "." + stem + kTemporaryMark + std::to_string(::getpid()) + "-" +
                             std::to_string(counter.fetch_add(1)) + "-" + std::to_string(rd() % 100000);
    return folderOf(destination.file) / name;
}

}  // namespace

std::filesystem::path temporaryPathFor(const std::filesystem::path& target) {
    const Destination destination = resolve(target);
    const std::filesystem::path folder = folderOf(destination.file);
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0) throw WriteError(reason(target, "Cannot write", errno));
    if (!S_ISDIR(st.st_mode)) throw WriteError(reason(target, "Cannot write", ENOTDIR));
    removeStaleTemporaries(folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path temporary = temporaryName(destination);
        if (::lstat(temporary.c_str(), &st) != 0 && errno == ENOENT) return temporary;
    }
    throw WriteError(reason(target, "Cannot write", EEXIST));
}

void write(const std::filesystem::path& target, std::string_view bytes) {
    const Destination destination = resolve(target);
    removeStaleTemporaries(folderOf(destination.file));
    // Private until committed when it replaces a file (commit gives it that file's bits); a new
    // file gets the usual bits under the process's umask.
    const mode_t mode = destination.mode ? 0600 : 0666;
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporaryName(destination);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) throw WriteError(reason(target, "Cannot write", errno));
    }
    if (fd < 0) throw WriteError(reason(target, "Cannot write", EEXIST));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            discard(temporary);
            throw WriteError(reason(target, "Cannot write", err));
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        const int err = errno;
        discard(temporary);
        throw WriteError(reason(target, "Cannot write", err));
    }
    commit(temporary, target);
}

void commit(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    Destination destination;
    try {
        destination = resolve(target);
    } catch (...) {
        discard(temporary);
        throw;
    }
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        discard(temporary);
        throw WriteError(reason(target, "Cannot write", err));
    }
    if (::fsync(fd) != 0 || (destination.mode && ::fchmod(fd, *destination.mode) != 0)) {
        const int err = errno;
        ::close(fd);
        discard(temporary);
        throw WriteError(reason(target, "Cannot write", err));
    }
    ::close(fd);
    if (::rename(temporary.c_str(), destination.file.c_str()) != 0) {
        const int err = errno;
        discard(temporary);
        throw WriteError(reason(target, "Cannot replace", err));
    }
    syncFolder(folderOf(destination.file), target);
}

void discard(const std::filesystem::path& temporary) noexcept {
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
}

}  // namespace AtomicFile
