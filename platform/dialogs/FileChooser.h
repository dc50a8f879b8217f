#pragma once
// Open and save panels. A request is shown to the user; the answer (a path, or nothing when the user
// cancels) comes back through the callback on the main thread, while the window keeps drawing.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct FileType {
    std::string description;              // "JSON", "MPEG-4 movie"
    std::vector<std::string> extensions;  // without the dot: "json", "asc"
};

struct FilePanelRequest {
    enum class Kind { open, save };
    // The user folder a panel opens in while no file of its types has been chosen yet.
    enum class StartFolder { documents, videos };
    Kind kind = Kind::open;
    std::string title;
    std::string suggestedName;  // save panels only
    std::vector<FileType> types;
    StartFolder startIn = StartFolder::documents;
};

class FileChooser {
public:
    using Done = std::function<void(std::optional<std::filesystem::path>)>;
    virtual ~FileChooser() = default;

    // Shows the panel; `done` runs once, on the main thread. A chooser shows one panel at a time:
    // a request while one is open is answered with nothing.
    virtual void choose(const FilePanelRequest& request, Done done) = 0;
    // True while a panel is open (the window takes no other input and is drawn dimmed meanwhile).
    virtual bool isOpen() const = 0;
    // Main thread, once per frame inside the UI frame: choosers drawn by the window draw here.
    virtual void drawFrame() {}
};
