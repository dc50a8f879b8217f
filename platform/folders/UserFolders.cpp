/*
 * Turns environment variables, the password database, user-dirs.dirs and the mount table into
 * folder paths. Functions that take an Environment work from its values; the overloads without one
 * take a fresh snapshot on each call. For a user folder, userDir reads the file under
 * configFolder, lets userDirEntry parse it and falls back to a name under homeFolder. Volumes take
 * a separate path: mountedVolumes reads the table and volumesIn filters it. Nothing is cached, so
 * a changed file shows on the next call.
 */
#include "platform/folders/UserFolders.h"

#include "platform/core/FileReader.h"
#include "platform/core/Log.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <system_error>
#include <vector>

namespace UserFolders {
namespace {

// A user-dirs.dirs larger than this is not one.
constexpr size_t kMaxUserDirsBytes = 64 * 1024;
// A mount table of a few thousand mounts (containers) stays below this.
constexpr size_t kMaxMountTableBytes = 4 << 20;

std::string variable(const char* name) {
    // getenv gives null for an unset variable, and a std::string cannot be built from null.
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Empty counts as not absolute, so unset and relative variables take the same fallback.
bool absolute(const std::string& p) { return !p.empty() && p.front() == '/'; }

std::string passwordHome() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system states no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // An account without an entry is not an error to getpwuid_r: it returns 0 and leaves `found`
    // null, so both are tested.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) {
        return {};
    }
    // pw_dir points into `buffer`, so the text is copied into the returned string before the
    // buffer goes.
    return found->pw_dir;
}

// A missing, unreadable or oversized file reads as empty: the defaults apply.
std::string readSmallFile(const std::filesystem::path& path) {
    std::error_code ec;
    std::string text = FileReader::readWholeFile(path, kMaxUserDirsBytes, ec);
    // A missing file is an ordinary case and stays silent; other errors are logged, and the caller
    // still gets whatever text came back.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        Log::warning("UserFolders", "cannot read " + path.string() + " (" + ec.message() + "); the usual folders apply");
    }
    return text;
}

// The text between the quotes with backslash escapes undone, or the bare word; none when a quote
// is left open.
std::optional<std::string> unquote(std::string_view v) {
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
    if (v.empty() || v.front() != '"') return std::string(v);
    std::string out;
    for (size_t i = 1; i < v.size(); ++i) {
        // The character after a backslash is taken as it is, so an escaped quote does not end the
        // value: "a\"b" gives a"b.
        if (v[i] == '\\' && i + 1 < v.size()) {
            out += v[++i];
        } else if (v[i] == '"') {
            // Whatever follows the closing quote is ignored.
            return out;
        } else {
            out += v[i];
        }
    }
    return std::nullopt;
}

}  // namespace

Environment Environment::current() {
    Environment env;
    env.home = variable("HOME");
    // A relative HOME is treated like an unset one. When the password database has no answer
    // either, home stays empty and homeFolder turns to the temporary folder.
    if (!absolute(env.home)) env.home = passwordHome();
    env.xdgConfigHome = variable("XDG_CONFIG_HOME");
    env.xdgDataHome = variable("XDG_DATA_HOME");
    return env;
}

std::filesystem::path homeFolder(const Environment& env) {
    if (absolute(env.home)) return std::filesystem::path(env.home);
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    return ec || temp.empty() ? std::filesystem::path("/tmp") : temp;
}

std::filesystem::path configFolder(const Environment& env) {
    // The base-directory rules ignore relative values.
    if (absolute(env.xdgConfigHome)) return std::filesystem::path(env.xdgConfigHome);
    return homeFolder(env) / ".config";
}

std::optional<std::filesystem::path> userDirEntry(const std::string& text, const std::string& name,
                                                  const std::filesystem::path& home) {
    // The key ends in "=", so a longer variable name that merely starts the same does not match,
    // and neither does a line with a space before the sign.
    const std::string key = "XDG_" + name + "_DIR=";
    std::optional<std::filesystem::path> found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::string_view l(line);
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
        if (l.substr(0, key.size()) != key) continue;
        std::optional<std::string> value = unquote(l.substr(key.size()));
        // A line with an open quote is skipped and leaves an earlier valid value in place.
        if (!value) continue;
        const std::string& v = *value;
        if (v == "$HOME") {
            found = home;
        } else if (v.rfind("$HOME/", 0) == 0) {
            // "$HOME/" is 6 characters long: with home /home/a, "$HOME/Films" leaves "Films" and
            // gives /home/a/Films. Values that are neither under $HOME nor absolute match no
            // branch and change nothing.
            std::string rest = v.substr(6);
            found = rest.empty() ? home : home / rest;
        } else if (absolute(v)) {
            found = std::filesystem::path(v);
        }
    }
    return found;
}

std::filesystem::path userDir(const Environment& env, const std::string& name, const std::string& fallbackName) {
    const std::filesystem::path home = homeFolder(env);
    const std::string text = readSmallFile(configFolder(env) / "user-dirs.dirs");
    if (auto entry = userDirEntry(text, name, home)) {
        std::filesystem::path folder = entry->lexically_normal();
        // A trailing slash leaves an empty file name, and parent_path then removes just the slash.
        // The root "/" has no relative part and is kept as it is.
        if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();  // "Videos/"
        return folder;
    }
    return home / fallbackName;
}

std::filesystem::path videosFolder(const Environment& env) { return userDir(env, "VIDEOS", "Videos"); }

std::filesystem::path documentsFolder(const Environment& env) { return userDir(env, "DOCUMENTS", "Documents"); }

std::vector<std::filesystem::path> placeFolders(const Environment& env) {
    static const std::pair<const char*, const char*> kFolders[] = {{"DESKTOP", "Desktop"}, {"DOCUMENTS", "Documents"},
                                                                    {"DOWNLOAD", "Downloads"}, {"MUSIC", "Music"},
                                                                    {"PICTURES", "Pictures"}, {"VIDEOS", "Videos"}};
    const std::filesystem::path home = homeFolder(env).lexically_normal();
    std::vector<std::filesystem::path> out;
    for (const auto& [name, fallback] : kFolders) {
        const std::filesystem::path folder = userDir(env, name, fallback);
        if (folder == home || folder == home / "") continue;
        out.push_back(folder);
    }
    return out;
}

std::vector<std::filesystem::path> volumesIn(const std::string& mountTable) {
    // Fields are separated by spaces; a space, tab, newline or backslash inside one is written
    // as \040, \011, \012 or \134.
    auto unescape = [](std::string_view field) {
        auto octal = [](char c) { return c >= '0' && c <= '7'; };
        std::string out;
        for (size_t i = 0; i < field.size(); ++i) {
            // Three digits must follow the backslash inside the field; otherwise it is copied as
            // an ordinary character. For \040 the sum is 0 * 64 + 4 * 8 + 0 = 32, a space.
            if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
                out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
                i += 3;
            } else {
                out += field[i];
            }
        }
        return out;
    };
    std::vector<std::filesystem::path> out;
    std::istringstream lines(mountTable);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint;
        // Only the first two fields matter; a line with fewer is skipped.
        if (!(fields >> device >> mountPoint)) continue;
        // Unescaping comes after the split, or a space in a folder name would cut it short.
        // Normalising comes before the prefix test, so "/media/../etc" is judged as "/etc" and
        // dropped.
        const std::filesystem::path point = std::filesystem::path(unescape(mountPoint)).lexically_normal();
        const std::string text = point.string();
        // The slash at the end of each prefix keeps out "/media" itself and names such as
        // "/mediafiles".
        if (text.rfind("/media/", 0) != 0 && text.rfind("/mnt/", 0) != 0) continue;
        if (!point.has_filename()) continue;  // "/media/" itself
        out.push_back(point);
    }
    // std::unique removes only neighbouring duplicates, so the sort has to come first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<std::filesystem::path> mountedVolumes(const std::filesystem::path& mountTable) {
    std::error_code ec;
    const std::string text = FileReader::readWholeFile(mountTable, kMaxMountTableBytes, ec);
    if (ec) {
        Log::warning("UserFolders", "cannot read the mount table " + mountTable.string() + ": " + ec.message());
        return {};
    }
    return volumesIn(text);
}

std::filesystem::path videosFolder() { return videosFolder(Environment::current()); }

std::filesystem::path dataFolder(const Environment& env) {
    // The same rule as in configFolder: an empty or relative value is ignored.
    if (absolute(env.xdgDataHome)) return std::filesystem::path(env.xdgDataHome);
    return homeFolder(env) / ".local" / "share";
}

std::filesystem::path dataFolder() { return dataFolder(Environment::current()); }

}  // namespace UserFolders
