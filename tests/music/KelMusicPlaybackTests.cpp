/*
 * Checks playback through SDL, with the SDL_AUDIODRIVER setting choosing the output before each
 * engine is made: a dummy device, a name that matches no driver, or a driver that writes the
 * stream to a file. The first two tests read only what the engine reports about itself. The last
 * one compares the written samples with a separate in-memory render of the same score, sample for
 * sample.
 */
#include "KestruneCreatorStudio/music/KelSoundKel4AdaptiveMusicEngineV950.h"

#include <gtest/gtest.h>

#include "tests/music/AudioStreamFile.h"

using namespace audiotest;
using State = KelMusicIntensityStateV950;
using Engine = KelSoundKel4AdaptiveMusicEngineV950;

TEST(MusicPlayback, PlaysOnTheDummyDevice) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    Engine engine;
    engine.startAdaptiveScore(State::coastalSerene, false);
    EXPECT_TRUE(engine.isPlaying());
    EXPECT_EQ(engine.statusText(), "Adaptive score playing: coastalSerene");
    engine.startAdaptiveScore(State::combatDrive, false);
    EXPECT_TRUE(engine.isPlaying());
    EXPECT_EQ(engine.currentState(), State::combatDrive);
    EXPECT_EQ(engine.targetBPM(), 128.0);
    EXPECT_EQ(engine.statusText(), "Adaptive score playing: combatDrive");
}

TEST(MusicPlayback, WithoutASoundDeviceNothingPlaysAndTheStatusSaysWhy) {
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    Engine engine;
    engine.startAdaptiveScore(State::victoryResolve, false);
    EXPECT_FALSE(engine.isPlaying());
    EXPECT_EQ(engine.currentState(), State::victoryResolve);
    EXPECT_EQ(engine.targetBPM(), 104.0);
    // rfind with position 0 can match only at the very start, so this checks the prefix and leaves
    // the rest of the message free.
    EXPECT_EQ(engine.statusText().rfind("No audio output: ", 0), 0u) << engine.statusText();
}

// The real output stream is the four-second render times the playback volume, repeating at its length.
TEST(MusicPlayback, OutputStreamIsTheScoreTimesItsVolumeLooped) {
    TempDir dir;
    const fs::path file = dir.path / "out.raw";
    useDiskDriver(file);
    Engine reference;
    const Engine::StemBuffer score = reference.synthesizeStemBuffer(State::tensionPulse, 4.0, 44100.0);
    ASSERT_EQ(score.samplesL.size(), 176400u);
    {
        auto engine = std::make_shared<Engine>();
        engine->startAdaptiveScore(State::tensionPulse, false);
        ASSERT_TRUE(engine->isPlaying()) << engine->statusText();
        ASSERT_TRUE(waitForSoundingFrames(file, 176400 * 2 + 2));
    }  // releasing the engine closes the device
    const std::vector<float> s = readStream(file);
    const size_t frames = s.size() / 2;
    // Frame 0 of every score is silent; frame 1 is the first that sounds.
    const size_t start = firstSoundingFrame(s) - 1;
    // Two whole passes are needed so that the loop below crosses the seam where the score repeats.
    ASSERT_GE(frames - start, 176400u * 2);
    const float v = Engine::playbackVolume;
    EXPECT_EQ(v, 0.24f);
    for (size_t f = start; f < frames; ++f) {
        // Frame start + 176400 maps back to 0, so the second pass is held to the same samples as
        // the first.
        const size_t k = (f - start) % 176400;
        ASSERT_EQ(s[2 * f], score.samplesL[k] * v) << f;
        ASSERT_EQ(s[2 * f + 1], score.samplesR[k] * v) << f;
    }
}
