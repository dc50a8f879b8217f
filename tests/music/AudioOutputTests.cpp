#include "platform/audio/AudioOutput.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/music/AudioStreamFile.h"

using namespace audiotest;

namespace {

// A loop whose every frame is distinct and non-zero, so its phase can be read off the stream.
void ramp(size_t frames, float scale, std::vector<float>& left, std::vector<float>& right) {
    left.resize(frames);
    right.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        left[i] = scale * float(i + 1) / float(frames);
        right[i] = -left[i];
    }
}

}  // namespace

// The stream is silence until the first loop, then that loop times the volume, wrapping at its length
// (not a multiple of the device buffer); a new loop starts at its own first frame.
TEST(AudioOutput, LoopsTheBufferAndSwapsInANewOne) {
    TempDir dir;
    const fs::path file = dir.path / "out.raw";
    useDiskDriver(file);
    std::vector<float> l1, r1, l2, r2;
    ramp(3001, 0.8f, l1, r1);
    ramp(1777, 0.3f, l2, r2);
    const float volume = 0.5f;
    size_t framesBeforeSwap = 0;
    {
        AudioOutput out(44100);
        EXPECT_EQ(out.driverName(), "disk");
        out.playLoop(l1, r1, volume);
        ASSERT_TRUE(waitForSoundingFrames(file, 4 * 3001));
        framesBeforeSwap = fs::file_size(file) / 8;
        out.playLoop(l2, r2, volume);
        ASSERT_TRUE(waitForFrames(file, framesBeforeSwap + 4 * 1777 + 2048));
    }
    const std::vector<float> s = readStream(file);
    // A buffer SDL had begun while the device closed is written as silence; no frame of either
    // loop is zero, so the silent tail is that and nothing else.
    size_t frames = s.size() / 2;
    while (frames > 0 && s[2 * frames - 2] == 0.0f && s[2 * frames - 1] == 0.0f) --frames;
    const size_t start1 = firstSoundingFrame(s);
    ASSERT_LT(start1, framesBeforeSwap);
    size_t f = start1;
    // Up to the swap, the first loop; the swap happens between two device buffers.
    for (; f < frames; ++f) {
        const size_t k = (f - start1) % l1.size();
        if (s[2 * f] != l1[k] * volume) break;
        ASSERT_EQ(s[2 * f + 1], r1[k] * volume) << f;
    }
    EXPECT_GE(f, start1 + 3 * l1.size());
    EXPECT_GE(f, framesBeforeSwap);
    const size_t start2 = f;
    EXPECT_EQ(start2 % 1024, start1 % 1024);
    ASSERT_GE(frames - start2, 4 * l2.size());
    for (; f < frames; ++f) {
        const size_t k = (f - start2) % l2.size();
        ASSERT_EQ(s[2 * f], l2[k] * volume) << f;
        ASSERT_EQ(s[2 * f + 1], r2[k] * volume) << f;
    }
}

TEST(AudioOutput, MissingDeviceIsReportedWithSdlsReason) {
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    try {
        AudioOutput out(44100);
        FAIL() << "opened an output on a driver that does not exist";
    } catch (const AudioOutput::Unavailable& e) {
        EXPECT_NE(std::string(e.what()).find("No audio output: "), std::string::npos) << e.what();
        EXPECT_GT(std::strlen(e.what()), std::strlen("No audio output: "));
    }
}
