// The voice mixer: speakers heard at once are summed, each speaker's buffer is bounded in time
// (the oldest frames go), and the number of speakers is bounded.
#include "KestruneCreatorStudio/coop/KelVoiceJitterMixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using Mixer = KelVoiceJitterMixer;

std::vector<float> frames(size_t n, float left, float right) {
    std::vector<float> out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(left);
        out.push_back(right);
    }
    return out;
}

std::vector<float> render(Mixer& m, size_t n) {
    std::vector<float> out(2 * n, 9.0f);
    m.render(out);
    return out;
}

}  // namespace

TEST(KelVoiceJitterMixer, SpeakersTalkingAtOnceAreSummedAndClipped) {
    Mixer m;
    m.push("a", frames(100, 0.25f, 0.5f));
    m.push("b", frames(50, 0.25f, 0.75f));
    const auto out = render(m, 120);
    for (size_t i = 0; i < 50; ++i) {
        ASSERT_EQ(out[2 * i], 0.5f) << i;
        ASSERT_EQ(out[2 * i + 1], 1.0f) << i;  // 1.25 clipped
    }
    for (size_t i = 50; i < 100; ++i) ASSERT_EQ(out[2 * i], 0.25f) << i;
    for (size_t i = 100; i < 120; ++i) ASSERT_EQ(out[2 * i], 0.0f) << i;  // silence once both are done
    EXPECT_EQ(m.bufferedFrames("a"), 0u);
}

// One speaker's packets follow each other; beyond the bound the oldest frames are dropped, so
// however much arrives at once, at most 128 ms waits.
TEST(KelVoiceJitterMixer, EachBufferIsBoundedDroppingTheOldest) {
    struct Case { std::vector<size_t> packets; size_t buffered; uint64_t dropped; };
    const Case cases[] = {
        {{1024, 1024}, 2048, 0},
        {{1024, 1024, 1}, 2048, 1},
        {{65535}, 2048, 65535 - 2048},
        {{100, 65535}, 2048, 65535 + 100 - 2048},
    };
    for (const Case& c : cases) {
        Mixer m;
        float value = 0;
        for (size_t n : c.packets) {
            value += 0.125f;
            m.push("a", frames(n, value, value));
        }
        EXPECT_EQ(m.bufferedFrames("a"), c.buffered);
        EXPECT_EQ(m.droppedFrames(), c.dropped);
        // What is left is the newest: the last packet ends the buffer.
        const auto out = render(m, Mixer::maxBufferedFrames);
        EXPECT_EQ(out[2 * (Mixer::maxBufferedFrames - 1)], value);
    }
    // A flood of packets leaves the buffer at its bound.
    Mixer m;
    for (int i = 0; i < 1000; ++i) m.push("a", frames(65535, 0.1f, 0.1f));
    EXPECT_EQ(m.bufferedFrames("a"), Mixer::maxBufferedFrames);
}

TEST(KelVoiceJitterMixer, AtMostEightSpeakersTheLeastRecentlyHeardGoes) {
    Mixer m;
    for (int i = 0; i < 12; ++i) m.push("s" + std::to_string(i), frames(10, 0.01f, 0.01f));
    EXPECT_EQ(m.speakerCount(), Mixer::maxSpeakers);
    EXPECT_EQ(m.bufferedFrames("s0"), 0u);
    EXPECT_EQ(m.bufferedFrames("s11"), 10u);
    m.clear();
    EXPECT_EQ(m.speakerCount(), 0u);
}

// The tag of a packet is reported when its first frame is rendered, once, in order; a packet
// whose start was dropped is reported when its first kept frame plays.
TEST(KelVoiceJitterMixer, ReportsEachPacketWhenItStartsToBeHeard) {
    Mixer m;
    std::vector<uint64_t> heard;
    m.setOnHeard([&](uint64_t tag) { heard.push_back(tag); });
    m.push("a", frames(300, 0.1f, 0.1f), 1);
    m.push("a", frames(300, 0.1f, 0.1f), 2);
    m.push("b", frames(10, 0.1f, 0.1f), 3);
    render(m, 256);
    EXPECT_EQ(heard, (std::vector<uint64_t>{1, 3}));
    render(m, 256);
    EXPECT_EQ(heard, (std::vector<uint64_t>{1, 3, 2}));
    render(m, 256);
    EXPECT_EQ(heard.size(), 3u);
    m.push("a", frames(1000, 0.1f, 0.1f), 4);
    m.push("a", frames(2048, 0.1f, 0.1f), 5);  // pushes out all of packet 4
    render(m, 256);
    EXPECT_EQ(heard, (std::vector<uint64_t>{1, 3, 2, 5}));
}

// A speaker whose packets arrive a little faster than the output plays them would slowly fill the
// buffer; the surplus is trimmed each second, so the delay stays near where it started. A speaker
// who keeps pace loses nothing.
TEST(KelVoiceJitterMixer, ClockDriftDoesNotLetTheDelayCreep) {
    struct Case { size_t extraPerSecond; bool trimmed; };
    for (const Case c : {Case{0, false}, Case{80, true}}) {
        Mixer m;
        size_t highest = 0;
        // 20 s of 1024-frame packets every 64 ms (four 256-frame renders), plus the surplus.
        for (int second = 0; second < 20; ++second) {
            for (int packet = 0; packet < 16; ++packet) {  // 16 packets: 16384 frames, a little over 1 s
                const size_t n = packet == 0 ? 1024 + c.extraPerSecond : 1024;
                m.push("a", frames(n, 0.1f, 0.1f));
                highest = std::max(highest, m.bufferedFrames("a"));
                for (int r = 0; r < 4; ++r) render(m, 256);
            }
        }
        EXPECT_LE(highest, 1024u + Mixer::slackFrames + 2 * c.extraPerSecond) << c.extraPerSecond;
        EXPECT_EQ(m.droppedFrames() > 0, c.trimmed) << c.extraPerSecond;
    }
}
