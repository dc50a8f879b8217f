#pragma once
// Shows a file selected in the desktop's file manager through the freedesktop FileManager1 D-Bus
// interface (ShowItems) on the session bus; without such a file manager, opens the file's folder
// with xdg-open when that exists. Neither being there is no error. Blocks up to `timeoutMs` on the
// bus; any thread.
#include <filesystem>

namespace FileManagerReveal {

enum class Outcome {
    shownByFileManager,  // the file manager took the request
    openedFolder,        // xdg-open was started on the file's folder
    nothing,             // no session bus, no file manager and no xdg-open
};

Outcome reveal(const std::filesystem::path& file, int timeoutMs = 3000);

// reveal() on a thread of its own, so the caller never waits for the desktop.
void revealInBackground(const std::filesystem::path& file);

}  // namespace FileManagerReveal
