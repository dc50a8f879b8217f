// The creator studio controller on a scripted camera and recorder: its state, clamps, clock text,
// pulse timer and every status text.
#include "KestruneCreatorStudio/capture/KelCreatorStudioControllerV1045.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/capture/CreatorStudioTestSupport.h"

using StudioTest::Rig;
using Controller = KelCreatorStudioControllerV1045;
using Mode = KelFacecamBackgroundModeV1045;

namespace {
// NaN makes every ordered comparison false, so a clamp built on comparisons can let it through or
// pick either bound. The tables below pin where it lands.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

// Nothing is drained from the queue here, so these are the values the controller has as soon as it
// is created, before a posted task could change them.
TEST(CreatorStudioController, StartsReadyWithItsDefaults) {
    Rig rig;
    const Controller& c = *rig.studio;
    EXPECT_EQ(c.statusMessage(), "Creator Cam Ready");
    EXPECT_EQ(c.offset(), (Controller::Size{-16, -96}));
    EXPECT_EQ(c.scale(), 1.0);
    EXPECT_EQ(c.micActivityLevel(), 0.25);
    EXPECT_TRUE(c.isMirrored());
    EXPECT_TRUE(c.isMicIncluded());
    EXPECT_FALSE(c.isCameraEnabled());
    EXPECT_FALSE(c.isToolbarExpanded());
    EXPECT_FALSE(c.isRecording());
    EXPECT_FALSE(c.isUsingLiveHardwareCamera());
    EXPECT_EQ(c.backgroundMode(), Mode::cutoutNoBackground);
    EXPECT_EQ(c.frameShape(), KelFacecamShapeV1045::freeCutout);
    EXPECT_EQ(c.recordingElapsedSeconds(), 0);
    EXPECT_EQ(c.latestCameraFrame(), nullptr);
    EXPECT_FALSE(c.hasPulseTimer());
    EXPECT_EQ(rig.camera->startCalls, 0);  // the feed is not started
}

// The clock counts quarter seconds and drops the remainder: 239 ticks are 59.75 s and read 00:59,
// 240 are 60 s and read 01:00. There is no hours field, so 14,400 ticks (3,600 s) read 60:00, and
// the minutes grow to three digits at 24,000.
TEST(CreatorStudioController, FormatsTheRecordingClockFromQuarterSecondTicks) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "00:00"}, {239, "00:59"}, {240, "01:00"}, {14'400, "60:00"}, {24'000, "100:00"}, {3, "00:00"}, {4, "00:01"},
    };
    Rig rig;
    for (const auto& [ticks, text] : cases) {
        // Despite its name, this setter takes ticks rather than seconds.
        rig.studio->setRecordingElapsedSeconds(ticks);
        EXPECT_EQ(rig.studio->formattedRecordingTime(), text) << ticks;
    }
}

TEST(CreatorStudioController, ClampsScaleAndOffset) {
    // The range is 0.55 to 2.2 with both ends allowed. Infinities go to the bound on their own
    // side, and NaN goes to the lower one, so the result is a finite scale for every input here.
    const std::pair<double, double> scales[] = {
        {0.3, 0.55}, {3, 2.2}, {1.4, 1.4}, {0.55, 0.55}, {2.2, 2.2}, {kNaN, 0.55}, {-kInf, 0.55}, {kInf, 2.2},
    };
    for (const auto& [in, out] : scales) EXPECT_EQ(Controller::clampScale(in), out) << in;

    struct OffsetCase {
        Controller::Size offset, container, expected;
    };
    // Each axis is clamped on its own and symmetrically about zero. A 1000 by 800 container gives
    // bounds of 440 and 336, so {500, -500} becomes {440, -336}. A container of NaN size gets the
    // same bounds of 40 as a small one, hence {40, 40} in the last row.
    const OffsetCase offsets[] = {
        {{500, -500}, {1000, 800}, {440, -336}},
        {{-500, 500}, {1000, 800}, {-440, 336}},
        {{12, -7}, {1000, 800}, {12, -7}},
        {{100, -100}, {50, 50}, {40, -40}},       // small containers keep +-40
        {{-100, 100}, {60, 60}, {-40, 40}},
        {{kNaN, 5}, {1000, 800}, {-440, 5}},      // NaN takes the negative bound of its axis
        {{5, kNaN}, {1000, 800}, {5, -336}},
        {{300, 300}, {kNaN, kNaN}, {40, 40}},
    };
    for (const auto& c : offsets) {
        const auto got = Controller::clampOffset(c.offset, c.container);
        // The comparison tolerates a few units in the last place, because the bound is worked out
        // from the container's size in floating point.
        EXPECT_DOUBLE_EQ(got.width, c.expected.width) << c.offset.width << " in " << c.container.width;
        EXPECT_DOUBLE_EQ(got.height, c.expected.height) << c.offset.height << " in " << c.container.height;
    }
}

TEST(CreatorStudioController, CameraOnStartsTheFeedAndThePulseAndOffStopsThem) {
    Rig rig;
    rig.studio->toggleCamera();
    EXPECT_TRUE(rig.studio->isCameraEnabled());
    EXPECT_TRUE(rig.studio->hasPulseTimer());
    // The rig records each timer the controller asks for. The timer it hands back has an interval
    // of 3600 s, so the requested 0.25 s is checked here but does not pass in real time.
    ASSERT_EQ(rig.timerIntervals.size(), 1u);
    EXPECT_EQ(rig.timerIntervals[0], 0.25);
    // The queue has to be pumped for the feed's news to reach the controller, so the live state is
    // waited for instead of being read right after the toggle.
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.studio->isUsingLiveHardwareCamera(); }));
    EXPECT_EQ(rig.studio->statusMessage(), "Live Camera Active");

    rig.tick();  // not recording: the clock stays, the meter moves
    EXPECT_EQ(rig.studio->recordingElapsedSeconds(), 0);
    const double t = rig.now;
    // The product of sine and cosine has a magnitude of at most 1, so the level stays between 0.18
    // and 0.73. With t near 1.7 billion, 4.7 * t is about 8 billion, where neighbouring doubles
    // lie about a millionth apart. Regrouping the factors on one side only could therefore shift
    // the result beyond what the comparison tolerates.
    EXPECT_DOUBLE_EQ(rig.studio->micActivityLevel(), std::abs(std::sin(4.7 * t) * std::cos(2.3 * t)) * 0.55 + 0.18);

    rig.studio->toggleCamera();
    EXPECT_FALSE(rig.studio->isCameraEnabled());
    // The live flag drops within the toggle itself, with no queue run in between, while the
    // camera's own stop is waited for below.
    EXPECT_FALSE(rig.studio->isUsingLiveHardwareCamera());
    EXPECT_FALSE(rig.studio->hasPulseTimer());
    EXPECT_EQ(rig.studio->statusMessage(), "Live Camera Active");  // kept
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.camera->stopCalls == 1; }));
}

TEST(CreatorStudioController, CameraFailuresKeepTheCameraEnabledWithTheFeedsText) {
    // Each case makes the feed fail at a different point: at the prompt, at an access status that
    // is already settled, or when the camera is configured. A refusal at the prompt has a text of
    // its own, while denied and restricted share one.
    struct Case {
        CameraAuthorization status;
        bool configures;
        std::optional<bool> answer;  // the permission prompt's answer
        const char* text;
    };
    const Case cases[] = {
        {CameraAuthorization::notDetermined, true, false, "Camera permission denied \u2014 using Studio Preview"},
        {CameraAuthorization::denied, true, std::nullopt, "Camera restricted \u2014 using Studio Preview"},
        {CameraAuthorization::restricted, true, std::nullopt, "Camera restricted \u2014 using Studio Preview"},
        {CameraAuthorization::authorized, false, std::nullopt, "No front camera detected \u2014 using Studio Preview"},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.camera->status = c.status;
        if (!c.configures) rig.camera->configureResults = {false};
        rig.studio->toggleCamera();
        // Only the notDetermined case has an answer, since that is where the feed asks for access
        // and leaves a callback pending. The test then plays the user's reply.
        if (c.answer) {
            ASSERT_TRUE(rig.camera->pendingAccess);
            rig.camera->pendingAccess(*c.answer);
        }
        ASSERT_TRUE(rig.pumpUntil([&] { return rig.studio->statusMessage() == c.text; })) << c.text;
        // Enabled records what the user chose and live records what the hardware delivers. A
        // failure clears only the second, and the pulse timer follows the first.
        EXPECT_TRUE(rig.studio->isCameraEnabled());
        EXPECT_FALSE(rig.studio->isUsingLiveHardwareCamera());
        EXPECT_TRUE(rig.studio->hasPulseTimer());
    }
}

TEST(CreatorStudioController, FramesReachTheMainThreadAndOutliveTheCamera) {
    Rig rig;
    rig.studio->setBackgroundMode(Mode::fullCamera);  // no segmentation: the frame, mirrored or not
    rig.studio->toggleCamera();
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.studio->isUsingLiveHardwareCamera(); }));

    rig.camera->push(FacecamTest::gradientFrame());
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.studio->latestCameraFrame() != nullptr; }));
    const auto mirrored = rig.studio->latestCameraFrame();
    // The gradient's last column is 639, and 639 % 256 is 127. Without mirroring, the same byte
    // comes from column 0 and is 0, as checked below.
    EXPECT_EQ(mirrored->row(0)[0], 639 % 256);  // the right edge on the left

    rig.studio->setIsMirrored(false);  // pushed into the feed: the next frame is not mirrored
    rig.camera->push(FacecamTest::gradientFrame());
    // The earlier frame stays in place until a new one arrives, so waiting for a non-null frame
    // would succeed at once on the old one. Comparing with the held frame waits for the new one.
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.studio->latestCameraFrame() != mirrored; }));
    EXPECT_EQ(rig.studio->latestCameraFrame()->row(0)[0], 0);

    const auto last = rig.studio->latestCameraFrame();
    rig.studio->toggleCamera();
    // Read before the queue runs again: switching the camera off does not itself clear the last
    // frame.
    EXPECT_EQ(rig.studio->latestCameraFrame(), last);
}

TEST(CreatorStudioController, RecorderUnavailableOnlySaysSo) {
    Rig rig;
    rig.recorder->available = false;
    // Availability is checked before anything is started, so the recorder gets no start call and
    // the status text is the visible result.
    rig.studio->toggleRecording("Game");
    EXPECT_EQ(rig.studio->statusMessage(), "Screen Recorder ready (enable Screen Recording in System Settings)");
    EXPECT_EQ(rig.recorder->starts, 0);
    EXPECT_FALSE(rig.studio->isRecording());
    EXPECT_FALSE(rig.studio->hasPulseTimer());
}

TEST(CreatorStudioController, StartErrorLeavesTheStudioIdle) {
    Rig rig;
    rig.studio->toggleRecording("Game");
    // The answer comes on another thread, which is joined before this returns. The controller only
    // posts a task from there, so its state changes at the drain below, and without that drain the
    // checks would see the old state.
    rig.recorder->finishStart(std::string("no encoder"));
    rig.queue.drain();
    EXPECT_EQ(rig.studio->statusMessage(), "Rec error: no encoder");
    EXPECT_FALSE(rig.studio->isRecording());
    EXPECT_FALSE(rig.studio->hasPulseTimer());
}

TEST(CreatorStudioController, RecordingCountsTicksAndIsSavedAndRevealed) {
    Rig rig;
    // A leftover count shows that a new recording begins again from zero.
    rig.studio->setRecordingElapsedSeconds(77);  // from an earlier recording
    rig.startRecording();
    EXPECT_TRUE(rig.recorder->micEnabled);
    EXPECT_FALSE(rig.recorder->cameraEnabled);  // the facecam is part of the window
    EXPECT_TRUE(rig.studio->isRecording());
    EXPECT_EQ(rig.studio->recordingElapsedSeconds(), 0);
    EXPECT_EQ(rig.studio->statusMessage(), "REC (Game + Mic + Cam)");
    ASSERT_TRUE(rig.studio->hasPulseTimer());
    for (int i = 0; i < 5; ++i) {
        // The elapsed count goes up by one per tick and is not measured from this clock, which
        // feeds the meter and the file name. Five ticks are 1.25 s, shown as 00:01.
        rig.now += 0.25;
        rig.tick();
        EXPECT_GE(rig.studio->micActivityLevel(), 0.18);
        EXPECT_LE(rig.studio->micActivityLevel(), 0.73);
    }
    EXPECT_EQ(rig.studio->recordingElapsedSeconds(), 5);
    EXPECT_EQ(rig.studio->formattedRecordingTime(), "00:01");

    // The fraction is cut off, not rounded: 1700000123.9 gives 1700000123 in the file name.
    rig.now = 1'700'000'123.9;
    // The file is named from the title given at this stop, not from the one passed at the start.
    rig.studio->toggleRecording("Neon  Raid/Night");
    ASSERT_EQ(rig.recorder->stops.size(), 1u);
    const auto file = rig.recorder->stops[0];
    // Each blank is one underscore, and the slash cannot lead out of the clips folder.
    EXPECT_EQ(file.filename(), "Neon__Raid_Night_CreatorRec_1700000123.mp4");
    EXPECT_EQ(file.parent_path(), rig.clips);
    EXPECT_TRUE(rig.studio->isRecording());  // until the recorder answers
    rig.recorder->finishStop();
    rig.queue.drain();
    EXPECT_FALSE(rig.studio->isRecording());
    EXPECT_EQ(rig.studio->statusMessage(), "Saved Neon__Raid_Night_CreatorRec_1700000123.mp4");
    EXPECT_EQ(rig.revealed, std::vector<std::filesystem::path>{file});
    EXPECT_FALSE(rig.studio->hasPulseTimer());  // the camera is off
    EXPECT_EQ(rig.studio->recordingElapsedSeconds(), 5);  // kept until the next start
}

TEST(CreatorStudioController, StopErrorIsANoteAndRevealsNothing) {
    Rig rig;
    rig.startRecording();
    rig.studio->toggleRecording("Game");
    // A failed save still ends the recording. The recorder's text is passed on unchanged after the
    // prefix, and no file is shown.
    rig.recorder->finishStop(std::string("Writing the recording failed: No space left on device"));
    rig.queue.drain();
    EXPECT_FALSE(rig.studio->isRecording());
    EXPECT_EQ(rig.studio->statusMessage(), "Save note: Writing the recording failed: No space left on device");
    EXPECT_TRUE(rig.revealed.empty());
    EXPECT_FALSE(rig.studio->hasPulseTimer());
}

TEST(CreatorStudioController, MicExcludedRecordsGameAudioAndZeroesTheMeter) {
    Rig rig;
    rig.studio->setIsMicIncluded(false);
    rig.startRecording();
    EXPECT_FALSE(rig.recorder->micEnabled);
    EXPECT_EQ(rig.studio->statusMessage(), "REC (Game Audio)");
    // These are steps added to the clock, giving offsets of 0.1, 0.47 and 2.37 s. At each the
    // level is exactly 0, below the 0.18 floor it has with the microphone included.
    for (double t : {0.1, 0.37, 1.9}) {
        rig.now += t;
        rig.tick();
        EXPECT_EQ(rig.studio->micActivityLevel(), 0.0);
    }
}

TEST(CreatorStudioController, OneTimerServesCameraAndRecording) {
    Rig rig;
    rig.studio->toggleCamera();
    rig.startRecording();
    EXPECT_EQ(rig.timerBlocks.size(), 1u);  // at most one timer

    rig.studio->toggleCamera();  // camera off during the recording: the feed stops, the clock runs
    // The timer is needed while either the camera or a recording is on, so it goes only when both
    // are off. The steps below end the two in both orders.
    EXPECT_TRUE(rig.studio->hasPulseTimer());
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.camera->stopCalls == 1; }));
    rig.tick();
    rig.tick();
    // Two ticks count as 2 although the rig's clock did not move.
    EXPECT_EQ(rig.studio->recordingElapsedSeconds(), 2);

    rig.studio->toggleRecording("Game");
    rig.recorder->finishStop();
    rig.queue.drain();
    EXPECT_FALSE(rig.studio->hasPulseTimer());  // the recording ended with the camera off

    // Camera on while recording, recording ends: the camera keeps the timer.
    rig.studio->toggleCamera();
    rig.startRecording();
    rig.studio->toggleRecording("Game");
    rig.recorder->finishStop();
    rig.queue.drain();
    EXPECT_TRUE(rig.studio->hasPulseTimer());
    // The second timer was made when the camera came back on. The recording started after that
    // shares it, so the total stays at two.
    EXPECT_EQ(rig.timerBlocks.size(), 2u);
}

TEST(CreatorStudioController, AnswersAfterTheControllerIsGoneDoNothing) {
    Rig rig;
    rig.studio->toggleRecording("Game");
    auto recorder = rig.recorder;
    // The recorder still holds the start completion, so its answer arrives after the controller
    // has been destroyed. The completion and the task it posts must not depend on the controller
    // being alive.
    rig.studio.reset();
    recorder->finishStart();
    EXPECT_EQ(rig.queue.drain(), 1);  // the task ran and found no controller
}

TEST(CreatorStudioController, DestroyedWhileRecordingSavesTheRecording) {
    Rig rig;
    rig.startRecording();
    // The stop is requested here, and destroying the controller must not request another, which
    // would replace the host's title and the pending completion. The recorder does not answer in
    // this test.
    rig.studio->finishRecordingForQuit("Quit Game");
    rig.studio.reset();
    ASSERT_EQ(rig.recorder->stops.size(), 1u);  // once, under the host's title
    EXPECT_EQ(rig.recorder->stops[0].filename(), "Quit_Game_CreatorRec_1700000000.mp4");
}

TEST(CreatorStudioController, SettersAnnounceTheirChangeBeforeIt) {
    Rig rig;
    std::vector<bool> seen;
    // The callback reads the property while the setter is still running, so the recorded value
    // shows whether the notice comes before or after the assignment.
    rig.studio->objectWillChange = [&] { seen.push_back(rig.studio->isToolbarExpanded()); };
    rig.studio->setIsToolbarExpanded(true);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0]);  // still the old value
}

// A recording the recorder cannot go on with (a full disk) is stopped by the controller, saved
// into the clips folder under the title it was started with, and the status gives the reason.
TEST(CreatorStudioController, ARecordingThatFailsMidwayIsStoppedAndSaysWhy) {
    Rig rig;
    rig.studio->toggleRecording("Dune Run");
    // The folder is already set while the start is unanswered, so the recorder knows it before it
    // begins to write.
    EXPECT_EQ(rig.recorder->destination, rig.clips);  // written where it will be saved
    rig.recorder->finishStart();
    rig.queue.drain();
    ASSERT_TRUE(rig.studio->isRecording());
    ASSERT_TRUE(rig.recorder->onFailure);

    rig.now = 1'700'000'050.5;
    // The notices come from other threads and both arrive before the drain, so the controller has
    // to handle the second one while the first has not yet been dealt with on the main queue.
    std::thread([&] { rig.recorder->onFailure("Writing the recording failed: No space left on device"); }).join();
    std::thread([&] { rig.recorder->onFailure("Writing the recording failed: No space left on device"); }).join();
    rig.queue.drain();
    ASSERT_EQ(rig.recorder->stops.size(), 1u) << "one stop, however often the recorder tells";
    // No second toggle supplies a title here, so the one from the start is used, with the time of
    // the failure: 1700000050.5 becomes 1700000050.
    EXPECT_EQ(rig.recorder->stops[0], rig.clips / "Dune_Run_CreatorRec_1700000050.mp4");
    EXPECT_TRUE(rig.studio->isRecording());  // until the recorder answers
    rig.recorder->finishStop(std::string(
        "Writing the recording failed: No space left on device; the first 12.0 s are saved as Dune_Run_CreatorRec_1700000050.mp4"));
    rig.queue.drain();
    EXPECT_FALSE(rig.studio->isRecording());
    EXPECT_EQ(rig.studio->statusMessage(),
              "Save note: Writing the recording failed: No space left on device; the first 12.0 s are saved as "
              "Dune_Run_CreatorRec_1700000050.mp4");

    // After the stop was answered, a late failure notice changes nothing.
    std::thread([&] { rig.recorder->onFailure("late"); }).join();
    rig.queue.drain();
    EXPECT_EQ(rig.recorder->stops.size(), 1u);
}

// When the name is taken, the recorder saves under a numbered one, and that is what the status
// names and the file manager shows.
TEST(CreatorStudioController, TheSavedNameIsTheOneTheRecorderUsed) {
    Rig rig;
    rig.startRecording();
    rig.studio->toggleRecording("Game");
    // This has to be set before the stop is answered, because the controller looks up the saved
    // file when it handles the answer. Tests that leave it empty get the name the controller asked
    // for.
    rig.recorder->saved = rig.clips / "Game_CreatorRec_1700000000_2.mp4";
    rig.recorder->finishStop();
    rig.queue.drain();
    EXPECT_EQ(rig.studio->statusMessage(), "Saved Game_CreatorRec_1700000000_2.mp4");
    EXPECT_EQ(rig.revealed, std::vector<std::filesystem::path>{rig.clips / "Game_CreatorRec_1700000000_2.mp4"});
}
