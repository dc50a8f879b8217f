#pragma once
// Writes a whole file so that readers see either the earlier file or the complete new one:
// the bytes go to a temporary file in the same folder, are flushed to disk, then renamed
// over the target. On failure the target is untouched and no temporary file is left.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace AtomicFile {

// Thrown when the file cannot be written; what() names the path and the system's reason.
class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Replaces `target` with `bytes`. Throws WriteError.
void write(const std::filesystem::path& target, std::string_view bytes);

// A temporary path in the target's folder for writers that produce the file themselves
// (an encoder, say); pair with commit() or discard().
std::filesystem::path temporaryPathFor(const std::filesystem::path& target);

// Flushes `temporary` and renames it over `target`. Throws WriteError (and removes `temporary`).
void commit(const std::filesystem::path& temporary, const std::filesystem::path& target);

// Removes a temporary file that will not be committed; never throws.
void discard(const std::filesystem::path& temporary) noexcept;

}  // namespace AtomicFile
