#pragma once
// The user's standard folders after the freedesktop conventions, each with a fallback so that an
// answer is always a usable absolute path. Nothing here creates a folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace UserFolders {

// The variables the answers depend on; an unset variable is empty.
struct Environment {
    std::string home;           // $HOME, else the account's home from the password database
    std::string xdgConfigHome;  // $XDG_CONFIG_HOME
    std::string xdgDataHome;    // $XDG_DATA_HOME

    static Environment current();
};

// The home folder; the temporary folder when there is no absolute one.
std::filesystem::path homeFolder(const Environment& env);

// $XDG_CONFIG_HOME when absolute, else ".config" in the home folder.
std::filesystem::path configFolder(const Environment& env);

// XDG_<NAME>_DIR ("DOCUMENTS", "VIDEOS") from "user-dirs.dirs" in the config folder ("$HOME/..." or
// an absolute path), else `fallbackName` in the home folder.
std::filesystem::path userDir(const Environment& env, const std::string& name, const std::string& fallbackName);

// XDG_VIDEOS_DIR, else "Videos" in the home folder.
std::filesystem::path videosFolder(const Environment& env);
std::filesystem::path videosFolder();
// XDG_DOCUMENTS_DIR, else "Documents" in the home folder.
std::filesystem::path documentsFolder(const Environment& env);

// The user folders a desktop lists as places, in its order (Desktop, Documents, Downloads, Music,
// Pictures, Videos), whether or not they exist; one set to the home folder itself (the desktop's
// way of turning it off) is left out.
std::vector<std::filesystem::path> placeFolders(const Environment& env);

// The mount points under /media and /mnt in a mount table (the text of /proc/self/mounts, with its
// octal escapes), sorted, each once.
std::vector<std::filesystem::path> volumesIn(const std::string& mountTable);
// Those of the running system (none when its mount table cannot be read; the reason is logged).
std::vector<std::filesystem::path> mountedVolumes(const std::filesystem::path& mountTable = "/proc/self/mounts");

// $XDG_DATA_HOME when absolute, else ".local/share" in the home folder.
std::filesystem::path dataFolder(const Environment& env);
std::filesystem::path dataFolder();

// The value of one XDG_<NAME>_DIR entry of a user-dirs.dirs text, resolved against `home`; none
// when the text has no valid entry for it (the last valid one wins).
std::optional<std::filesystem::path> userDirEntry(const std::string& text, const std::string& name,
                                                  const std::filesystem::path& home);

}  // namespace UserFolders
