#pragma once
// Files that never replace one another: created only where nothing stands yet, and finished
// files published under the first free name without ever overwriting what is there.
#include <filesystem>
#include <string_view>

namespace ExclusiveFile {

// Creates an empty regular file at `path` when nothing (not even a dangling link) stands there.
// False when the name is taken; throws std::filesystem::filesystem_error for any other failure.
bool create(const std::filesystem::path& path);

// Creates a new empty hidden file in `folder`: "." `stem` "-" random characters `suffix`.
// Throws std::filesystem::filesystem_error.
std::filesystem::path createHidden(const std::filesystem::path& folder, std::string_view stem,
                                   std::string_view suffix);

// Gives the complete file `temporary` the first free name of `desired`, then "<stem>_2<ext>",
// "<stem>_3<ext>" ... up to `maxNames` names, in the same folder as `temporary`. A name is taken
// with a hard link made only when it is free (or, where the file system has no hard links, a
// rename that refuses to replace), so two publishers never get the same name and no file is
// ever overwritten; `temporary` is gone afterwards. Returns the name it got. Throws
// std::filesystem::filesystem_error (and leaves `temporary` in place).
std::filesystem::path publish(const std::filesystem::path& temporary, const std::filesystem::path& desired,
                              int maxNames = 1000);

}  // namespace ExclusiveFile
