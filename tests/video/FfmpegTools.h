#pragma once
// Runs ffprobe and ffmpeg on files written by the tests and returns what they report or decode.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace videotest {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("video-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Runs argv (searched on PATH) without a shell; returns its standard output, or nullopt-like empty
// string with ok = false when it could not run or exited with a failure.
struct RunResult {
    bool ok = false;
    std::string out;
};

inline RunResult run(const std::vector<std::string>& argv) {
    RunResult result;
    int pipeFd[2];
    if (::pipe(pipeFd) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFd[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFd[1]);
    if (spawned != 0) {
        ::close(pipeFd[0]);
        return result;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(pipeFd[0], buffer, sizeof buffer);
        if (n > 0) result.out.append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR) break;
    }
    ::close(pipeFd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

// ffprobe's streams (with counted frames), format and packets as JSON.
inline nlohmann::json probe(const fs::path& file, bool packets = false) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error", "-count_frames", "-show_streams", "-show_format",
                                     "-of", "json"};
    if (packets) argv.insert(argv.end(), {"-show_entries", "packet=stream_index,pos,dts_time,pts_time"});
    argv.push_back(file.string());
    const RunResult r = run(argv);
    EXPECT_TRUE(r.ok) << "ffprobe failed on " << file;
    if (!r.ok) return nlohmann::json::object();
    return nlohmann::json::parse(r.out);
}

inline const nlohmann::json* streamOfType(const nlohmann::json& probed, const std::string& type) {
    if (!probed.contains("streams")) return nullptr;
    for (const auto& s : probed["streams"]) {
        if (s.value("codec_type", "") == type) return &s;
    }
    return nullptr;
}

inline double number(const nlohmann::json& object, const char* key) {
    if (!object.contains(key)) return -1.0;
    const auto& v = object[key];
    return v.is_string() ? std::stod(v.get<std::string>()) : v.get<double>();
}

// Frame `index` decoded to packed RGB, 3 bytes a pixel, converted with the BT.709 limited-range matrix.
inline std::vector<uint8_t> decodeFrameRGB(const fs::path& file, int index) {
    const RunResult r = run({"ffmpeg", "-v", "error", "-i", file.string(), "-vf",
                             "select=eq(n\\," + std::to_string(index) +
                                 "),scale=in_color_matrix=bt709:in_range=tv:out_range=pc,format=rgb24",
                             "-frames:v", "1", "-f", "rawvideo", "-"});
    EXPECT_TRUE(r.ok) << "ffmpeg could not decode frame " << index << " of " << file;
    return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

// The whole audio track decoded to interleaved stereo floats.
inline std::vector<float> decodeAudio(const fs::path& file) {
    const RunResult r = run({"ffmpeg", "-v", "error", "-i", file.string(), "-vn", "-ac", "2", "-f", "f32le", "-"});
    EXPECT_TRUE(r.ok) << "ffmpeg could not decode the audio of " << file;
    std::vector<float> samples(r.out.size() / sizeof(float));
    std::memcpy(samples.data(), r.out.data(), samples.size() * sizeof(float));
    return samples;
}

}  // namespace videotest
