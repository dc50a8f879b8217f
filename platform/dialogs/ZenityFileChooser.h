#pragma once
// The desktop's native file dialog through zenity, spawned with an argument vector (never a shell).
// The dialog runs as its own process; its answer is posted to the main queue, so the window keeps
// drawing while it is open.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/dialogs/FileChooser.h"
#include "platform/dialogs/FilePanelFolders.h"

class ZenityFileChooser : public FileChooser {
public:
    // The zenity found on PATH, or empty when there is none.
    static std::string findZenity();

    // `parentWindow`: the X11 id of the window the dialog belongs to, when there is one; the dialog
    // is modal and attached to it. It opens where `folders` says (the home folder without them).
    explicit ZenityFileChooser(std::string zenityPath, std::optional<unsigned long> parentWindow = std::nullopt,
                               std::shared_ptr<FilePanelFolders> folders = nullptr);
    // Closes a dialog still open (the application is quitting) and waits for it.
    ~ZenityFileChooser() override;

    void choose(const FilePanelRequest& request, Done done) override;
    bool isOpen() const override { return open_->load(); }

    // The argument vector for a request (for tests).
    static std::vector<std::string> arguments(const std::string& zenityPath, const FilePanelRequest& request,
                                              const std::string& startFolder,
                                              std::optional<unsigned long> parentWindow = std::nullopt);

private:
    std::string zenity_;
    std::optional<unsigned long> parentWindow_;
    std::shared_ptr<FilePanelFolders> folders_;
    std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> child_ = std::make_shared<std::atomic<int>>(0);  // pid while open
    std::thread waiter_;
};
