#pragma once
// Writes a whole file so that readers see either the earlier file or the complete new one:
// the bytes go to a temporary file in the same folder, are flushed to disk, then renamed
// over the target and the folder is flushed. On failure the target is untouched and no
// temporary file is left.
//
// What is replaced is respected: only a regular file (or nothing) is ever replaced, a symbolic
// link is written through to the file it names (the link stays), and the replaced file keeps its
// permission bits. The folder must exist; it is never created here. Every writer holds a lock on
// its temporary while it writes; temporary files left behind by a writer that died (nothing holds
// their lock any more) are removed from the folder before each write.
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

// A fresh temporary path in the folder of the file `target` names, for writers that produce the
// file themselves (an encoder, say); pair with commit() or discard(). The path does not exist yet;
// a locked companion (the path + ".lock") keeps other processes' cleanup off it until then.
// Throws WriteError when `target` cannot be replaced (not a regular file, folder missing).
std::filesystem::path temporaryPathFor(const std::filesystem::path& target);

// Flushes `temporary` and renames it over the file `target` names, keeping that file's
// permission bits. Throws WriteError (and removes `temporary`).
void commit(const std::filesystem::path& temporary, const std::filesystem::path& target);

// Removes a temporary file that will not be committed; never throws.
void discard(const std::filesystem::path& temporary) noexcept;

}  // namespace AtomicFile
