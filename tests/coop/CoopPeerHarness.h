#pragma once
// Co-op players as separate processes inside a network namespace of the test's own, each with SDL's
// disk audio driver (microphone from a file, playback into a file) in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "tests/coop/peer/NetworkNamespace.h"

namespace cooptest {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct Folder {
    fs::path path;
    explicit Folder(const std::string& tag) {
        path = fs::temp_directory_path() / ("coop-" + tag + "-" + std::to_string(getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
};

inline void writeFloats(const fs::path& file, const std::vector<float>& samples) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
}

class Peer {
public:
    // `mic` is the raw float microphone stream (16 kHz mono); the player hears into out-<name>.raw.
    Peer(const netns::Namespace& ns, const Folder& folder, const std::string& name,
         const std::vector<float>& mic = {}, std::vector<std::string> env = {}, const std::string& log = "")
        : name_(name), output_(folder.path / ("out-" + name + ".raw")) {
        const fs::path micFile = folder.path / ("mic-" + name + ".raw");
        writeFloats(micFile, mic);
        auto args = ns.prefix();
        for (const char* a : {COOP_TEST_PEER, "--name", name.c_str(), "--rate", "16000"}) args.push_back(a);
        if (!log.empty()) {
            args.push_back("--log");
            args.push_back(log);
        }
        env.push_back("SDL_AUDIODRIVER=disk");
        env.push_back("SDL_DISKAUDIOFILEIN=" + micFile.string());
        env.push_back("SDL_DISKAUDIOFILE=" + output_.string());
        bool namesPlayer = false;
        for (const auto& e : env) namesPlayer |= e.rfind("KESTRUNE_PLAYER_NAME=", 0) == 0;
        if (!namesPlayer) env.push_back("KESTRUNE_PLAYER_NAME=");
        child_ = std::make_unique<netns::Child>(args, env);
        const auto ready = child_->readLine(std::chrono::seconds(20));
        if (!ready || *ready != "ready") throw std::runtime_error("peer " + name + " did not start");
    }

    void cmd(const std::string& line) { child_->send(line); }

    // The manager's published state and the peer's counters.
    Json dump() { return reply("dump", "statusText"); }

    // Reads lines until `expected` (for commands that report when they are done).
    bool expectLine(const std::string& expected, std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto line = child_->readLine(std::chrono::seconds(1));
            if (line && *line == expected) return true;
        }
        return false;
    }

    // The rogue's connected-peer count.
    Json rogueDump() { return reply("rogue-dump", "connected"); }

    // Polls dump() until `done` holds; false after `timeout`.
    bool waitFor(const std::function<bool(const Json&)>& done, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done(dump())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    const std::string& name() const { return name_; }
    const fs::path& output() const { return output_; }

    // Sends `command` and returns the first JSON line that holds `key`.
    Json reply(const std::string& command, const char* key) {
        child_->send(command);
        for (int i = 0; i < 100; ++i) {
            const auto line = child_->readLine(std::chrono::seconds(10));
            if (!line) break;
            if (!line->empty() && (*line)[0] == '{') {
                Json j = Json::parse(*line);
                if (j.contains(key)) return j;
            }
        }
        throw std::runtime_error("peer " + name_ + " did not answer " + command);
    }

private:

    std::string name_;
    fs::path output_;
    std::unique_ptr<netns::Child> child_;
};

inline std::vector<std::string> names(const Json& dump) {
    return dump["connectedPeerNames"].get<std::vector<std::string>>();
}

// Skips the test when namespaces cannot be made here.
#define COOP_REQUIRE_NETNS()                                          \
    do {                                                              \
        if (const auto why = netns::unavailable()) GTEST_SKIP() << *why; \
    } while (0)

}  // namespace cooptest
