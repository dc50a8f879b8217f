#pragma once
// Reads a whole regular file into memory, within a size limit. A folder, a FIFO or a device is
// refused without blocking; a file that grows past the limit while it is read is refused too.
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

namespace FileReader {

inline constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

// The file's bytes. On failure returns empty and sets `error` to the system's reason:
// EISDIR for a folder, EINVAL for another kind of file that is not regular, EFBIG
// (std::errc::file_too_large) for a file above `maxBytes`.
std::string readWholeFile(const std::filesystem::path& path, size_t maxBytes, std::error_code& error);

}  // namespace FileReader
