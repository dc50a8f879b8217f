#include "platform/core/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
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

constexpr std::string_view kLockSuffix = ".lock";

// Takes a write lock on the whole file, held while this open file stays open (an open file
// description's lock: it ends when the writer closes it or dies, in whatever PID namespace).
bool lockForWriting(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Opens a file of ours in the folder and tells whether its writer has let go of it: no lock on it
// conflicts with ours (a read lock, held until the returned descriptor is closed). -1 otherwise.
int openIfUnlocked(int dirFd, const char* name) {
    const int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st {};
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || ::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Removes the temporary files of writers that are gone (killed mid-save, say): nobody will commit
// them. A writer holds a lock on its temporary, or, for a temporary that another program writes,
// on the temporary's ".lock" companion; only what can be locked is removed, so a live writer in
// another PID namespace (a container sharing the folder) keeps its files even though the PID in
// their names means nothing here. Only regular files of ours, named as ours; failures change
// nothing.
void removeStaleTemporaries(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const int dirFd = ::dirfd(dir);
    const pid_t self = ::getpid();
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        const bool companion = name.size() > kLockSuffix.size() && name.substr(name.size() - kLockSuffix.size()) == kLockSuffix;
        if (companion) name.remove_suffix(kLockSuffix.size());
        const pid_t writer = writerOf(name);
        if (writer == 0 || writer == self) continue;
        if (::kill(writer, 0) == 0 || errno != ESRCH) continue;  // running here, or not ours to judge
        stale.emplace_back(entry->d_name);
    }
    for (const std::string& name : stale) {
        const bool companion = name.size() > kLockSuffix.size() &&
                               std::string_view(name).substr(name.size() - kLockSuffix.size()) == kLockSuffix;
        const std::string lockName = companion ? name : name + std::string(kLockSuffix);
        const std::string temporary = companion ? name.substr(0, name.size() - kLockSuffix.size()) : name;
        // A companion is judged with its temporary: both let go of, or neither removed.
        const int lockFd = openIfUnlocked(dirFd, lockName.c_str());
        const bool lockMissing = lockFd < 0 && ::faccessat(dirFd, lockName.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
        if (lockFd >= 0 || lockMissing) {
            if (companion) {
                const int tempFd = openIfUnlocked(dirFd, temporary.c_str());
                const bool tempMissing = tempFd < 0 && ::faccessat(dirFd, temporary.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
                if (tempFd >= 0 || tempMissing) {
                    if (tempFd >= 0) ::unlinkat(dirFd, temporary.c_str(), 0);
                    ::unlinkat(dirFd, lockName.c_str(), 0);
                }
                if (tempFd >= 0) ::close(tempFd);
            } else {
                const int tempFd = openIfUnlocked(dirFd, temporary.c_str());
                if (tempFd >= 0) {
                    ::unlinkat(dirFd, temporary.c_str(), 0);
                    if (lockFd >= 0) ::unlinkat(dirFd, lockName.c_str(), 0);
                    ::close(tempFd);
                }
            }
        }
        if (lockFd >= 0) ::close(lockFd);
    }
    ::closedir(dir);
}

// The ".lock" companions of temporaries handed out by temporaryPathFor(), each open with its
// lock held until the temporary is committed or discarded.
std::mutex gCompanionsMutex;
std::map<std::string, int>& companions() {
    static std::map<std::string, int> open;
    return open;
}

// Takes the lock for a temporary another program will write; false when the name is taken.
bool holdCompanion(const std::filesystem::path& temporary) {
    const std::string lockPath = temporary.string() + std::string(kLockSuffix);
    const int fd = ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno != EEXIST;  // an unwritable folder fails when the temporary is written
    lockForWriting(fd);
    std::lock_guard<std::mutex> hold(gCompanionsMutex);
    companions()[temporary.string()] = fd;
    return true;
}

void releaseCompanion(const std::filesystem::path& temporary) noexcept {
    int fd = -1;
    {
        std::lock_guard<std::mutex> hold(gCompanionsMutex);
        const auto it = companions().find(temporary.string());
        if (it == companions().end()) return;
        fd = it->second;
        companions().erase(it);
    }
    ::unlink((temporary.string() + std::string(kLockSuffix)).c_str());
    ::close(fd);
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
        if (::lstat(temporary.c_str(), &st) != 0 && errno == ENOENT && holdCompanion(temporary)) return temporary;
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
    // Held until the rename: a cleanup elsewhere leaves a locked temporary alone.
    lockForWriting(fd);
    auto fail = [&](const char* what, int err) {
        ::close(fd);
        discard(temporary);
        throw WriteError(reason(target, what, err));
    };
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Cannot write", errno);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || (destination.mode && ::fchmod(fd, *destination.mode) != 0)) fail("Cannot write", errno);
    if (::rename(temporary.c_str(), destination.file.c_str()) != 0) fail("Cannot replace", errno);
    if (::close(fd) != 0) {
        // The new file is in place; a late error of the close is still this save's failure.
        throw WriteError(reason(target, "Cannot write", errno));
    }
    syncFolder(folderOf(destination.file), target);
}

void commit(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    Destination destination;
    try {
        destination = resolve(target);
    } catch (...) {
        discard(temporary);
        throw;
    }
    struct Release {
        const std::filesystem::path& temporary;
        ~Release() { releaseCompanion(temporary); }
    } release{temporary};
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
    releaseCompanion(temporary);
}

}  // namespace AtomicFile
