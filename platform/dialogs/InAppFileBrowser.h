#pragma once
// A file browser drawn inside the window, for desktops without a native dialog, that behaves as a
// desktop file dialog: it opens where the user last chose a file of the same kind (else in
// Documents, or Videos for movies); a column of places (home, the user folders, mounted volumes);
// folders first, then the files of the request's types, and a line saying why when there is
// nothing to list; the name field has the keyboard when it opens; Enter accepts and Escape
// cancels; a typed folder path (absolute, relative to the folder shown, or from ~) is entered, as
// is a folder chosen with Open; one click selects, a double click opens; saving over an existing
// file asks first. A dark, opaque panel (the window dims itself behind it). Main thread only.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <memory>

#include "platform/dialogs/FileChooser.h"
#include "platform/dialogs/FilePanelFolders.h"

class InAppFileBrowser : public FileChooser {
public:
    explicit InAppFileBrowser(std::shared_ptr<FilePanelFolders> folders = std::make_shared<FilePanelFolders>());
    // Panels open in `startFolder` until a file was chosen in one of the same kind.
    explicit InAppFileBrowser(std::filesystem::path startFolder);

    void choose(const FilePanelRequest& request, Done done) override;
    bool isOpen() const override { return open_; }
    void drawFrame() override;

    // The folder's entries the browser lists: folders first, then files matching the types, by name.
    static std::vector<std::filesystem::directory_entry> listing(const std::filesystem::path& folder,
                                                                 const std::vector<FileType>& types);
    // The question asked before saving over `existing`.
    static std::string overwriteQuestion(const std::filesystem::path& existing);
    // Why `folder` lists nothing for `types` (empty when it lists something): it cannot be read,
    // it is empty, it holds only hidden items, or none of its files is of the types.
    static std::string emptyFolderNote(const std::filesystem::path& folder, const std::vector<FileType>& types);

    // --- What the panel's keys, clicks and buttons do (the panel calls these; so do tests).
    const std::filesystem::path& folder() const { return folder_; }
    const std::vector<std::filesystem::directory_entry>& entries() const { return entries_; }
    // Said in place of the list when the folder shown lists nothing.
    const std::string& emptyNote() const { return emptyNote_; }
    // The places column, as of when the panel opened; a click on one enters it.
    const std::vector<FilePlace>& places() const { return places_; }
    void enterPlace(const FilePlace& place);
    const std::string& name() const { return name_; }
    // Typing into the name field.
    void setName(std::string name);
    // One click on an entry: selects it (a file's name goes into the name field).
    void select(const std::filesystem::directory_entry& entry);
    // A double click: a folder is entered, a file accepted.
    void activate(const std::filesystem::directory_entry& entry);
    // Enter, or the Open / Save button.
    void accept();
    // Escape, or Cancel: closes the overwrite question when it is asked, else the panel.
    void cancel();
    // The file an accepted save would replace, while the panel asks about it.
    const std::optional<std::filesystem::path>& pendingOverwrite() const { return pendingOverwrite_; }
    void answerOverwrite(bool replace);
    // Why the last accept did nothing (empty when it did something).
    const std::string& problem() const { return problem_; }

private:
    void enterFolder(const std::filesystem::path& folder);
    std::filesystem::path resolve(const std::string& typed) const;
    void finish(std::optional<std::filesystem::path> chosen);
    void drawOverwriteQuestion();

    std::shared_ptr<FilePanelFolders> folders_;
    std::filesystem::path folder_;
    std::vector<std::filesystem::directory_entry> entries_;
    std::string emptyNote_;
    std::vector<FilePlace> places_;
    FilePanelRequest request_;
    Done done_;
    bool open_ = false;
    bool popupOpen_ = false;      // the ImGui modal is open (closed on the frame after finishing)
    bool focusName_ = false;      // give the name field the keyboard on the next frame
    bool scrollToTop_ = false;    // a new folder is listed from its top
    std::string name_;
    std::string lastFileName_;    // restored after a typed folder path in a save panel
    std::optional<std::filesystem::path> selected_;
    bool selectedIsFolder_ = false;
    bool selectionIsCurrent_ = false;  // the selection came after the last edit of the name
    std::optional<std::filesystem::path> pendingOverwrite_;
    std::string problem_;
};
