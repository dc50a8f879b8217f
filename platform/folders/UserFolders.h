#pragma once
// The user's standard folders after the freedesktop conventions, each with a fallback so that an
// answer is always a usable absolute path. Nothing here creates a folder.
#include <filesystem>
#include <optional>
#include <string>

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

// XDG_VIDEOS_DIR from "user-dirs.dirs" in the config folder ("$HOME/..." or an absolute path),
// else "Videos" in the home folder.
std::filesystem::path videosFolder(const Environment& env);
std::filesystem::path videosFolder();

// $XDG_DATA_HOME when absolute, else ".local/share" in the home folder.
std::filesystem::path dataFolder(const Environment& env);
std::filesystem::path dataFolder();

// The value of one XDG_<NAME>_DIR entry of a user-dirs.dirs text, resolved against `home`; none
// when the text has no valid entry for it (the last valid one wins).
std::optional<std::filesystem::path> userDirEntry(const std::string& text, const std::string& name,
                                                  const std::filesystem::path& home);

}  // namespace UserFolders
