#pragma once
// Helpers for tests that read SDL's disk audio driver output: raw interleaved float frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace audiotest {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("music-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Sends SDL's output to `file` through the disk driver, 1 ms between device buffers.
inline void useDiskDriver(const fs::path& file) {
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", "1", 1);
}

// Waits until `file` holds at least `frames` stereo float frames; false after 20 s.
inline bool waitForFrames(const fs::path& file, size_t frames) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        if (!ec && size >= frames * 2 * sizeof(float)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The interleaved samples of the file's first `maxFrames` frames (all of them by default).
inline std::vector<float> readStream(const fs::path& file, size_t maxFrames = SIZE_MAX / 8) {
    std::ifstream in(file, std::ios::binary);
    std::error_code ec;
    const size_t bytes = std::min<size_t>(size_t(fs::file_size(file, ec)), maxFrames * 2 * sizeof(float));
    std::vector<float> samples(ec ? 0 : bytes / sizeof(float));
    in.read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
    samples.resize(size_t(in.gcount()) / sizeof(float));
    return samples;
}

// First frame that is not silent on either channel, or the frame count.
inline size_t firstSoundingFrame(const std::vector<float>& stream, size_t fromFrame = 0) {
    for (size_t f = fromFrame; 2 * f + 1 < stream.size(); ++f) {
        if (stream[2 * f] != 0.0f || stream[2 * f + 1] != 0.0f) return f;
    }
    return stream.size() / 2;
}

// Waits until `file` holds at least `frames` stereo frames from its first sounding frame on (the
// device writes silence while it waits for its first loop); false after 20 s.
inline bool waitForSoundingFrames(const fs::path& file, size_t frames) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    size_t start = SIZE_MAX;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        const size_t have = size_t(fs::file_size(file, ec)) / (2 * sizeof(float));
        if (!ec && start == SIZE_MAX) {
            const std::vector<float> head = readStream(file, have);
            const size_t first = firstSoundingFrame(head);
            if (first < head.size() / 2) start = first;
        }
        if (!ec && start != SIZE_MAX && have >= start + frames) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace audiotest
