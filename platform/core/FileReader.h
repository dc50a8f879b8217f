#pragma once
// Reads a whole regular file into memory, within a size limit set by each use. Anything that is
// not a regular file (a folder, a FIFO, a device, a socket) is refused from its metadata, before
// it is opened, so nothing can block or trigger a device's side effects; the open itself never
// blocks and is not inherited by child processes. A file above the limit is refused before any
// byte is read, and one that grows past it while it is read is refused too. Errors carry the
// reason of the call that failed, never a stale one.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/core/ThreadStarter.h"

namespace FileReader {

inline constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

// Thrown by read(). what() is "Cannot read <path>: <reason>", with a reason a user can act on
// ("it is a named pipe, not a regular file", "it is 3.1 GB, more than the 2 GB allowed here");
// code() is the system's error, as readWholeFile() reports it.
class ReadError : public std::runtime_error {
public:
    ReadError(const std::string& message, std::error_code code) : std::runtime_error(message), code_(code) {}
    const std::error_code& code() const noexcept { return code_; }

private:
    std::error_code code_;
};

// The file's bytes; throws ReadError.
std::string read(const std::filesystem::path& path, size_t maxBytes);

// A large file's bytes in a buffer of their own (not zeroed first, read by several threads side
// by side, started through `starter`; when the system refuses a thread, the others read its
// share), for files of hundreds of MB. Same checks and errors as read().
struct Buffer {
    std::unique_ptr<char[]> data;
    size_t size = 0;
    std::string_view view() const { return {data.get(), size}; }
};
Buffer readLarge(const std::filesystem::path& path, size_t maxBytes,
                 const ThreadStarter& starter = Threads::systemStarter());

// The file's bytes. On failure returns empty and sets `error` to the system's reason:
// EISDIR for a folder, EINVAL for another kind of file that is not regular, EFBIG
// (std::errc::file_too_large) for a file above `maxBytes`.
std::string readWholeFile(const std::filesystem::path& path, size_t maxBytes, std::error_code& error);

// "12 bytes", "3.5 KB", "1.2 MB", "2.0 GB" (powers of 1024).
std::string describeSize(std::uintmax_t bytes);

}  // namespace FileReader
