/*
 * Picks the folder a file panel starts in and the places it lists, from a map of folders
 * remembered per kind of file with the user folders behind it. remember and startFolder share the
 * key built by kindOf, so a choice for one set of extensions leaves other kinds alone.
 */
#include "platform/dialogs/FilePanelFolders.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool isFolder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

FilePanelFolders::FilePanelFolders(UserFolders::Environment env, fs::path mountTable, std::optional<fs::path> fixedStart)
    : env_(std::move(env)), mountTable_(std::move(mountTable)), fixedStart_(std::move(fixedStart)) {}

std::string FilePanelFolders::kindOf(const FilePanelRequest& request) {
    // The set sorts and drops duplicates, so {"TXT", "asc", "txt"} gives "asc txt" in whatever
    // order the types come.
    std::set<std::string> extensions;
    for (const FileType& t : request.types) {
        for (std::string e : t.extensions) {
            std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            extensions.insert(e);
        }
    }
    std::string kind;
    for (const std::string& e : extensions) kind += (kind.empty() ? "" : " ") + e;
    return kind;
}

fs::path FilePanelFolders::startFolder(const FilePanelRequest& request) const {
    // A remembered folder that is gone is passed over but not erased, so it counts again if it
    // returns, as a remounted volume may.
    if (auto it = lastFolders_.find(kindOf(request)); it != lastFolders_.end() && isFolder(it->second)) return it->second;
    if (fixedStart_ && isFolder(*fixedStart_)) return *fixedStart_;
    const fs::path fits = request.startIn == FilePanelRequest::StartFolder::videos ? UserFolders::videosFolder(env_)
                                                                                   : UserFolders::documentsFolder(env_);
    if (isFolder(fits)) return fits;
    // The last resort is returned without a check that it exists.
    return UserFolders::homeFolder(env_);
}

void FilePanelFolders::remember(const FilePanelRequest& request, const fs::path& chosen) {
    const fs::path folder = chosen.parent_path();
    // A bare file name has no parent path and leaves the earlier folder in place.
    if (!folder.empty()) lastFolders_[kindOf(request)] = folder;
}

std::vector<FilePlace> FilePanelFolders::places() const {
    std::vector<FilePlace> out{{"Home", UserFolders::homeFolder(env_)}};
    for (const fs::path& folder : UserFolders::placeFolders(env_)) {
        if (isFolder(folder)) out.push_back({folder.filename().string(), folder});
    }
    for (const fs::path& volume : UserFolders::mountedVolumes(mountTable_)) out.push_back({volume.filename().string(), volume});
    return out;
}
