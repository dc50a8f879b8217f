// Which frames go to an encoder that falls behind: an even share, never a run of drops, and never
// more waiting than the bound.
#include "platform/recording/EvenFrameDropper.h"

#include <gtest/gtest.h>

#include <string>

TEST(EvenFrameDropper, KeepsTheShareTheEncoderCanTakeSpreadEvenly) {
    struct Case {
        double encoderFps;     // what the encoder manages
        double expectedShare;  // of frames kept
        int longestDropRun;
    };
    const Case cases[] = {
        {120, 1.0, 0},     // faster than the frames come: nothing dropped
        {60, 1.0, 0},      // just keeping up
        {45, 0.75, 1},     // one in four goes
        {30, 0.5, 1},      // every other one
        {20, 1.0 / 3, 2},  // two of three go, never more in a row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("encoder at " + std::to_string(c.encoderFps) + " fps");
        EvenFrameDropper dropper(60, 6);
        for (int i = 0; i < 32; ++i) dropper.encoded(1.0 / c.encoderFps);
        int kept = 0, run = 0, longest = 0;
        const int frames = 600;
        for (int i = 0; i < frames; ++i) {
            if (dropper.offer(1)) {
                ++kept;
                run = 0;
            } else {
                longest = std::max(longest, ++run);
            }
        }
        EXPECT_NEAR(double(kept) / frames, c.expectedShare, 0.01);
        EXPECT_EQ(longest, c.longestDropRun);
        EXPECT_EQ(dropper.offered(), frames);
        EXPECT_EQ(dropper.dropped(), frames - kept);
    }
}

TEST(EvenFrameDropper, NeverLetsMoreThanTheBoundWait) {
    EvenFrameDropper dropper(60, 6);  // no measurement yet: keep everything the bound allows
    EXPECT_TRUE(dropper.offer(0));
    EXPECT_TRUE(dropper.offer(5));
    EXPECT_FALSE(dropper.offer(6));
    EXPECT_FALSE(dropper.offer(60));
    EXPECT_TRUE(dropper.offer(2));  // room again
    EXPECT_EQ(dropper.dropped(), 2);
}

TEST(EvenFrameDropper, FollowsTheEncoderWhenItSpeedsUpAgain) {
    EvenFrameDropper dropper(60, 6);
    for (int i = 0; i < 32; ++i) dropper.encoded(1.0 / 30);
    EXPECT_NEAR(dropper.keepShare(), 0.5, 0.01);
    for (int i = 0; i < 200; ++i) dropper.encoded(1.0 / 200);
    EXPECT_EQ(dropper.keepShare(), 1.0);
    dropper.encoded(-1);  // nonsense measurements are ignored
    EXPECT_EQ(dropper.keepShare(), 1.0);
}
