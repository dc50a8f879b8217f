#include "platform/folders/UserFolders.h"

#include "platform/core/FileReader.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <system_error>
#include <vector>

namespace UserFolders {
namespace {

// A user-dirs.dirs larger than this is not one.
constexpr size_t kMaxUserDirsBytes = 64 * 1024;

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool absolute(const std::string& p) { return !p.empty() && p.front() == '/'; }

std::string passwordHome() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) {
        return {};
    }
    return found->pw_dir;
}

// A missing, unreadable or oversized file reads as empty: the defaults apply.
std::string readSmallFile(const std::filesystem::path& path) {
    std::error_code ec;
    return FileReader::readWholeFile(path, kMaxUserDirsBytes, ec);
}

// The text between the quotes with backslash escapes undone, or the bare word; none when a quote
// is left open.
std::optional<std::string> unquote(std::string_view v) {
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
    if (v.empty() || v.front() != '"') return std::string(v);
    std::string out;
    for (size_t i = 1; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            out += v[++i];
        } else if (v[i] == '"') {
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
    const std::string key = "XDG_" + name + "_DIR=";
    std::optional<std::filesystem::path> found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::string_view l(line);
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
        if (l.substr(0, key.size()) != key) continue;
        std::optional<std::string> value = unquote(l.substr(key.size()));
        if (!value) continue;
        const std::string& v = *value;
        if (v == "$HOME") {
            found = home;
        } else if (v.rfind("$HOME/", 0) == 0) {
            std::string rest = v.substr(6);
            found = rest.empty() ? home : home / rest;
        } else if (absolute(v)) {
            found = std::filesystem::path(v);
        }
    }
    return found;
}

std::filesystem::path videosFolder(const Environment& env) {
    const std::filesystem::path home = homeFolder(env);
    const std::string text = readSmallFile(configFolder(env) / "user-dirs.dirs");
    if (auto entry = userDirEntry(text, "VIDEOS", home)) {
        std::filesystem::path folder = entry->lexically_normal();
        if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();  // "Videos/"
        return folder;
    }
    return home / "Videos";
}

std::filesystem::path videosFolder() { return videosFolder(Environment::current()); }

std::filesystem::path dataFolder(const Environment& env) {
    if (absolute(env.xdgDataHome)) return std::filesystem::path(env.xdgDataHome);
    return homeFolder(env) / ".local" / "share";
}

std::filesystem::path dataFolder() { return dataFolder(Environment::current()); }

}  // namespace UserFolders
