/*
 * Claiming a name rests on system calls that fail with EEXIST rather than replace, so testing a
 * name and taking it are one step. publish walks the numbered names and hands each to take, which
 * tries a hard link, then a no-replace rename, then a placeholder made by create. A taken name
 * comes back as false and moves the search on, while an error no fallback covers leaves through
 * fail as an exception.
 */
#include "platform/core/ExclusiveFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace ExclusiveFile {
namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

fs::path numbered(const fs::path& desired, int n) {
    if (n == 1) return desired;
    // Only the last extension counts: "a.tar.gz" with n = 2 becomes "a.tar_2.gz".
    return desired.parent_path() /
           (desired.stem().string() + "_" + std::to_string(n) + desired.extension().string());
}

// Takes `name` for the file `temporary` names without replacing anything. False when taken.
bool take(const fs::path& temporary, const fs::path& name) {
    if (::link(temporary.c_str(), name.c_str()) == 0) {
        ::unlink(temporary.c_str());  // should it fail, the published name is still the one that counts
        return true;
    }
    const int err = errno;
    if (err == EEXIST) return false;
    // FAT, exFAT and some network file systems have no hard links.
    if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS && err != EMLINK) fail("Cannot publish", name, err);
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    const int renameErr = errno;
    if (renameErr == EEXIST) return false;
    if (renameErr != EINVAL && renameErr != ENOSYS) fail("Cannot publish", name, renameErr);
    // Neither: hold the name with an exclusive empty file, then rename over our own placeholder.
    if (!create(name)) return false;
    // This rename replaces what stands at the name, so create must have claimed it first. On
    // failure the placeholder is removed, or an empty file would keep the name.
    if (::rename(temporary.c_str(), name.c_str()) != 0) {
        const int e = errno;
        ::unlink(name.c_str());
        fail("Cannot publish", name, e);
    }
    return true;
}

}  // namespace

bool create(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno == EEXIST) return false;
    fail("Cannot create", path, errno);
}

fs::path createHidden(const fs::path& folder, std::string_view stem, std::string_view suffix) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::mt19937 random(device());
    // sizeof counts the closing null: 37 bytes, so the last index is 35, the '9'.
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(1, '.');
        name.append(stem).append(1, '-');
        for (int i = 0; i < 10; ++i) name += kLetters[pick(random)];
        name += suffix;
        const fs::path path = folder / name;
        if (create(path)) return path;
    }
    fail("Cannot create a temporary file in", folder, EEXIST);
}

fs::path publish(const fs::path& temporary, const fs::path& desired, int maxNames) {
    // The folder of desired is dropped, because links and renames cannot cross file systems.
    const fs::path inFolder = temporary.parent_path() / desired.filename();
    // With maxNames below 1 nothing is tried and the call ends in the EEXIST failure.
    for (int n = 1; n <= maxNames; ++n) {
        const fs::path name = numbered(inFolder, n);
        if (take(temporary, name)) return name;
    }
    fail("Cannot find a free name for", inFolder, EEXIST);
}

}  // namespace ExclusiveFile
