/*
 * Checks the music engine's intensity states and the tempo, stem gains and sample buffers that
 * follow from them. One table holds the expected values and drives the lookup, JSON, tempo and
 * synthesis tests. Setting an intensity, a dry run and a synthesis all move the engine's current
 * state and tempo together, and the last test makes sure that this pair stays consistent when
 * several threads synthesize at once.
 */
#include "KestruneCreatorStudio/music/KelSoundKel4AdaptiveMusicEngineV950.h"
#include "platform/json/StrictJson.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using State = KelMusicIntensityStateV950;
using Engine = KelSoundKel4AdaptiveMusicEngineV950;

struct StateRow {
    State state;
    const char* raw;
    double bpm;
    Engine::StemGains gains;
};

// Rows must follow the order of allKelMusicIntensityStatesV950, because the test compares the two
// by index.
const StateRow kTable[] = {
    {State::ambientExploration, "ambientExploration", 88, {0.48f, 0.24f, 0.08f, 0.14f}},
    {State::coastalSerene, "coastalSerene", 78, {0.42f, 0.14f, 0.0f, 0.18f}},
    {State::tensionPulse, "tensionPulse", 108, {0.52f, 0.78f, 0.48f, 0.3f}},
    {State::combatDrive, "combatDrive", 128, {0.64f, 0.92f, 0.95f, 0.78f}},
    {State::heroicBossBrass, "heroicBossBrass", 138, {0.78f, 1.0f, 1.0f, 1.0f}},
    {State::victoryResolve, "victoryResolve", 104, {0.68f, 0.42f, 0.35f, 0.75f}},
};

}  // namespace

TEST(MusicEngine, FreshEngineHoldsAmbientAt92Bpm) {
    Engine engine;
    EXPECT_EQ(engine.currentState(), State::ambientExploration);
    // A new engine starts at 92 although the ambient state's own tempo is 88; that value applies
    // once the state is set explicitly.
    EXPECT_EQ(engine.targetBPM(), 92.0);
    EXPECT_FALSE(engine.isPlaying());
    EXPECT_EQ(engine.statusText(), "");
}

TEST(MusicEngine, StatesCarryTheirRawValueTempoAndGains) {
    // Fatal on mismatch, since the loop indexes both lists with the same counter.
    ASSERT_EQ(allKelMusicIntensityStatesV950.size(), std::size(kTable));
    Engine engine;
    for (size_t i = 0; i < std::size(kTable); ++i) {
        const StateRow& row = kTable[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(allKelMusicIntensityStatesV950[i], row.state);
        EXPECT_EQ(rawValue(row.state), row.raw);
        EXPECT_EQ(kelMusicIntensityStateFromRawValue(row.raw), row.state);
        EXPECT_EQ(decodeKelMusicIntensityStateV950(encodeJson(row.state)), row.state);
        EXPECT_EQ(StrictJson::dumpCompact(encodeJson(row.state)), "\"" + std::string(row.raw) + "\"");
        // The same engine serves all rows, so each call has to replace the tempo left by the one
        // before, for example 88 by 78.
        engine.setIntensity(row.state);
        EXPECT_EQ(engine.currentState(), row.state);
        EXPECT_EQ(engine.targetBPM(), row.bpm);
        const Engine::StemGains g = Engine::stemGains(row.state);
        EXPECT_EQ(g.pad, row.gains.pad);
        EXPECT_EQ(g.bass, row.gains.bass);
        EXPECT_EQ(g.perc, row.gains.perc);
        EXPECT_EQ(g.lead, row.gains.lead);
    }
}

TEST(MusicEngine, OtherTextsNameNoState) {
    // Wrong case, a trailing space and an index given as text are refused. Lookup returns an empty
    // result, while JSON decoding throws, also for values that are not strings.
    for (const char* text : {"", "CoastalSerene", "coastalSerene ", "calm", "0"}) {
        EXPECT_FALSE(kelMusicIntensityStateFromRawValue(text).has_value()) << text;
    }
    EXPECT_THROW(decodeKelMusicIntensityStateV950(StrictJson::Value("calm")), StrictJson::JsonDecodeError);
    EXPECT_THROW(decodeKelMusicIntensityStateV950(StrictJson::Value(1)), StrictJson::JsonDecodeError);
    EXPECT_THROW(decodeKelMusicIntensityStateV950(StrictJson::Value()), StrictJson::JsonDecodeError);
}

TEST(MusicEngine, DryRunSetsStateAndTempoWithoutPlaying) {
    Engine engine;
    engine.startAdaptiveScore(State::combatDrive, true);
    EXPECT_EQ(engine.currentState(), State::combatDrive);
    EXPECT_EQ(engine.targetBPM(), 128.0);
    EXPECT_FALSE(engine.isPlaying());
    EXPECT_EQ(engine.statusText(), "");
}

TEST(MusicEngine, SharedIsOneProcessWideEngine) {
    const auto a = Engine::shared();
    const auto b = Engine::shared();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a.get(), b.get());
    // Synthesis also sets state and tempo, which makes the change visible through the second
    // pointer. The shared engine keeps this state afterwards; the other tests here build their own
    // engine.
    a->synthesizeStemBuffer(State::coastalSerene, 0.1, 44100.0);
    EXPECT_EQ(b->currentState(), State::coastalSerene);
    EXPECT_EQ(b->targetBPM(), 78.0);
}

// Syntheses on several threads share only the locked state; each result is that of its own state.
TEST(MusicEngine, ConcurrentSynthesesAreIndependent) {
    // Buffers made one after another on a separate engine serve as the baseline for the threaded
    // run.
    Engine reference;
    std::vector<Engine::StemBuffer> expected;
    for (const StateRow& row : kTable) expected.push_back(reference.synthesizeStemBuffer(row.state, 0.2, 44100.0));

    Engine engine;
    // Sized up front so that each thread writes to its own element. Growing the vector from the
    // threads would be a data race.
    std::vector<Engine::StemBuffer> got(std::size(kTable));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(kTable); ++i) {
        // The index is captured by value because the loop goes on changing it; the captured
        // references stay valid because the threads are joined before the test ends.
        threads.emplace_back([&, i] {
            got[i] = engine.synthesizeStemBuffer(kTable[i].state, 0.2, 44100.0);
            (void)engine.currentState();
            (void)engine.targetBPM();
        });
    }
    // All threads must be finished before their results are read.
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < std::size(kTable); ++i) {
        // Samples are compared exactly, so synthesis may not depend on what other threads are
        // doing.
        EXPECT_EQ(got[i].samplesL, expected[i].samplesL) << kTable[i].raw;
        EXPECT_EQ(got[i].samplesR, expected[i].samplesR) << kTable[i].raw;
        EXPECT_EQ(got[i].snapshot.bpm, kTable[i].bpm);
    }
    // Which thread set the state last is unknown, so the check is that state and tempo belong
    // together: 128 is right with combatDrive but not with coastalSerene.
    const State last = engine.currentState();
    EXPECT_EQ(engine.targetBPM(), tempoBPM(last));
}
