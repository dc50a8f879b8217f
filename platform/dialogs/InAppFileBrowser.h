#pragma once
// A file browser drawn inside the window, for desktops without a native dialog: folder list,
// file name field for save panels, filtered by the request's file types. Main thread only.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs/FileChooser.h"

class InAppFileBrowser : public FileChooser {
public:
    explicit InAppFileBrowser(std::filesystem::path startFolder);

    void choose(const FilePanelRequest& request, Done done) override;
    bool isOpen() const override { return open_; }
    void drawFrame() override;

    // The folder's entries the browser lists: folders first, then files matching the types, by name.
    static std::vector<std::filesystem::directory_entry> listing(const std::filesystem::path& folder,
                                                                 const std::vector<FileType>& types);

private:
    void finish(std::optional<std::filesystem::path> chosen);

    std::filesystem::path folder_;
    FilePanelRequest request_;
    Done done_;
    bool open_ = false;
    char name_[512] = {0};
    std::string selected_;
};
