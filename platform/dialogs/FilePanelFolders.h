#pragma once
// Where file panels open and what they offer as places. A panel opens in the folder of the file
// last chosen for the same kind of file (the same types) while that folder exists, else in the user
// folder the request names (Documents; Videos for movies) when it exists, else in the home folder.
// The places are the home folder, the user folders that exist and the volumes mounted under /media
// and /mnt. Remembered folders last as long as the process. Main thread only.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs/FileChooser.h"
#include "platform/folders/UserFolders.h"

struct FilePlace {
    std::string name;  // "Home", the folder's own name otherwise
    std::filesystem::path path;
};

class FilePanelFolders {
public:
    // `fixedStart`, when given, takes the place of the user folders as where panels first open.
    explicit FilePanelFolders(UserFolders::Environment env = UserFolders::Environment::current(),
                              std::filesystem::path mountTable = "/proc/self/mounts",
                              std::optional<std::filesystem::path> fixedStart = std::nullopt);

    std::filesystem::path startFolder(const FilePanelRequest& request) const;
    // A file was chosen in a panel for `request`: its folder is where the next such panel opens.
    void remember(const FilePanelRequest& request, const std::filesystem::path& chosen);
    std::vector<FilePlace> places() const;

    // The kind of file a request is for: its extensions, lower case, sorted ("asc txt").
    static std::string kindOf(const FilePanelRequest& request);

private:
    UserFolders::Environment env_;
    std::filesystem::path mountTable_;
    std::optional<std::filesystem::path> fixedStart_;
    std::map<std::string, std::filesystem::path> lastFolders_;
};
