// Recording a real window (SDL's offscreen driver on llvmpipe) with a tone playing through the
// audio output and a microphone read from SDL's disk driver, checked with ffprobe and ffmpeg.
#include "platform/recording/GlWindowRecorder.h"

#include <gtest/gtest.h>

#include <epoxy/gl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <thread>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>

#include "platform/audio/AudioOutput.h"
#include "platform/window/AppWindow.h"
#include "tests/video/FfmpegTools.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kW = 320, kH = 240, kFps = 30;
constexpr int kRate = 44100;
// Both tones make whole cycles in one second, so over a window of one second amplitudeAt()
// measures either without a share of the other.
constexpr double kToneHz = 1000, kMicHz = 300;
// The bar's left edge takes the positions 0 to 279 (320 - 40 = 280 of them), so the bar is never
// cut off. At 100 pixels a second it starts over every 2.8 s, hence at most once between two
// pictures a second apart.
constexpr int kBarWidth = 40;
constexpr double kBarSpeed = 100;  // pixels a second

// A completion the test waits for.
struct Answer {
    // Guards `done` and `error`, so the completion may run on another thread than the test.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> error;
    // The callback keeps a pointer to this Answer, which therefore has to stay alive and in place
    // until the callback has run.
    ScreenRecorder::Completion completion() {
        return [this](std::optional<std::string> e) {
            std::lock_guard<std::mutex> g(m);
            error = std::move(e);
            done = true;
            cv.notify_all();
        };
    }
    // Once this has returned true, `error` can be read without the lock: the callback wrote it
    // before `done`, under the same mutex.
    bool arrived() {
        std::lock_guard<std::mutex> g(m);
        return done;
    }
};

// The test host: a window that draws a white bar moving right over dark blue.
class Host {
public:
    // Making the window's GL context current here is what lets a recorder created afterwards on
    // this thread be available.
    Host() {
        AppWindow::Options o;
        o.title = "recording host";
        o.width = kW;
        o.height = kH;
        o.minWidth = 100;
        o.minHeight = 100;
        o.hidden = true;
        window = std::make_unique<AppWindow>(o);
        window->makeCurrent();
    }
    // Runs frames until `done` holds or `limit` passes; every frame is recorded by `recorder`.
    template <typename Predicate>
    bool runUntil(ScreenRecorder* recorder, Predicate done, std::chrono::steady_clock::duration limit) {
        // A predicate that returns false every time turns this into "run for `limit`". A null
        // recorder keeps the window stepping without capturing, as the tests do while they wait
        // for a stop to finish.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            window->step([](const SDL_Event&) {},
                         [&] {
                             if (noisy) {
                                 drawNoise();
                             } else {
                                 draw();
                             }
                             // Capturing comes after drawing in the same callback, so the recorder
                             // sees the finished picture of this frame.
                             if (recorder) recorder->captureFrame(kW, kH);
                         });
        }
        // Asked once more, so that an answer arriving during the last frame still counts.
        return done();
    }
    // Random blocks each frame: pictures that keep the encoder's bit rate up.
    void drawNoise() {
        glViewport(0, 0, kW, kH);
        glEnable(GL_SCISSOR_TEST);
        std::uniform_real_distribution<float> unit(0, 1);
        // 20 by 15 blocks of 16 pixels fill the 320 x 240 window exactly. glClear respects the
        // scissor box, so each clear paints one block.
        for (int y = 0; y < kH; y += 16) {
            for (int x = 0; x < kW; x += 16) {
                glScissor(x, y, 16, 16);
                glClearColor(unit(random), unit(random), unit(random), 1);
                glClear(GL_COLOR_BUFFER_BIT);
            }
        }
        // If the scissor test stayed on, the next full-window clear would reach only the last
        // block.
        glDisable(GL_SCISSOR_TEST);
    }
    // The same, drawing noise.
    template <typename Predicate>
    bool runNoisyUntil(ScreenRecorder* recorder, Predicate done, std::chrono::steady_clock::duration limit) {
        // The flag is put back afterwards, so a later runUntil() on the same host draws the bar
        // again.
        noisy = true;
        const bool ok = runUntil(recorder, done, limit);
        noisy = false;
        return ok;
    }
    void draw() {
        // The position follows elapsed time, not a frame count, so a slow host skips positions but
        // the bar keeps its speed. At t = 3.0 s, 300 % 280 puts it at 20.
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const int x = int(t * kBarSpeed) % (kW - kBarWidth);
        glViewport(0, 0, kW, kH);
        glClearColor(0.05f, 0.05f, 0.3f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        glScissor(x, 0, kBarWidth, kH);
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    }

    std::unique_ptr<AppWindow> window;
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    // The fixed seed gives the same sequence of block colours in every run.
    std::mt19937 random{7};
    bool noisy = false;
};

// Returns interleaved samples, `frames` * `channels` of them, with the same value in every channel
// of a frame. The phase starts at zero.
std::vector<float> sine(double hz, double amplitude, int frames, int channels, int rateHz = kRate) {
    std::vector<float> s(size_t(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) s[size_t(i) * channels + c] = float(amplitude * std::sin(2 * M_PI * hz * i / rateHz));
    }
    return s;
}

// Amplitude of the `hz` component of the left channel over [from, to) frames.
double amplitudeAt(const std::vector<float>& stereo, double hz, size_t from, size_t to) {
    // Correlating with both cosine and sine makes the result independent of the tone's phase. Over
    // N frames holding whole cycles, a sine of amplitude 0.5 gives a length of 0.5 * N / 2, which
    // the factor 2 / N turns back into 0.5. `to` must be greater than `from`.
    double re = 0, im = 0;
    for (size_t i = from; i < to; ++i) {
        const double phase = 2 * M_PI * hz * double(i) / kRate;
        re += stereo[2 * i] * std::cos(phase);
        im += stereo[2 * i] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / double(to - from);
}

// Centre column of the white bar on the middle row of a decoded RGB frame; -1 without one.
double barCentre(const std::vector<uint8_t>& rgb) {
    // A full picture is 320 * 240 * 3 = 230400 bytes. A failed or short decode ends here, before
    // any pixel is indexed.
    if (rgb.size() < size_t(kW) * kH * 3) return -1;
    int first = -1, last = -1;
    for (int x = 0; x < kW; ++x) {
        const uint8_t* p = &rgb[(size_t(kH / 2) * kW + x) * 3];
        // The background's strongest channel is 0.3 of full scale, about 77 of 255, so a limit of
        // 200 separates the bar from it and leaves room for compression loss.
        if (p[0] > 200 && p[1] > 200 && p[2] > 200) {
            if (first < 0) first = x;
            last = x;
        }
    }
    // A bar covering columns 100 to 139 has its centre at 119.5.
    return first < 0 ? -1 : (first + last) / 2.0;
}

// The picture shown at `seconds`, decoded to packed RGB.
std::vector<uint8_t> pictureAt(const fs::path& file, double seconds) {
    // The filter expands limited-range BT.709 video to full-range RGB, so white comes out near
    // 255, as the threshold in barCentre() expects. The raw bytes arrive on ffmpeg's standard
    // output.
    const auto r = videotest::run({"ffmpeg", "-v", "error", "-ss", std::to_string(seconds), "-i", file.string(), "-vf",
                                   "scale=in_color_matrix=bt709:in_range=tv:out_range=pc,format=rgb24", "-frames:v", "1",
                                   "-f", "rawvideo", "-"});
    EXPECT_TRUE(r.ok) << "ffmpeg could not decode " << file << " at " << seconds;
    return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

// Seconds a movie plays for: its container's duration, and its decodable pictures at kFps.
struct Played {
    // Both values stay at -1 when ffprobe prints nothing for them.
    double duration = -1;
    double pictureSeconds = -1;
};
Played played(const fs::path& file) {
    Played p;
    const auto d = videotest::run({"ffprobe", "-v", "quiet", "-show_entries", "format=duration", "-of", "csv=p=0",
                                   file.string()});
    if (!d.out.empty()) p.duration = std::atof(d.out.c_str());
    // -count_frames makes ffprobe decode the stream and count what comes out, instead of believing
    // the container. 90 pictures at 30 a second make 3 s.
    const auto n = videotest::run({"ffprobe", "-v", "quiet", "-count_frames", "-select_streams", "v:0",
                                   "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", file.string()});
    if (!n.out.empty()) p.pictureSeconds = std::atof(n.out.c_str()) / kFps;
    return p;
}

std::optional<fs::path> scratchFileIn(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        // Searching backwards from position 0 can match only at the start of the name, so this is
        // a prefix test.
        if (e.path().filename().string().rfind(".kestrune-recording-", 0) == 0) return e.path();
    }
    return std::nullopt;
}

// The directory must exist, because the iterator throws otherwise. A file of this name left behind
// means the recorder did not clean up or rename its work.
bool scratchFilesIn(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().rfind(".kestrune-recording-", 0) == 0) return true;
    }
    return false;
}

// This directory is where the file being recorded goes unless a test calls setDestinationFolder(),
// as the full-disk test does.
GlWindowRecorder::Options optionsIn(const fs::path& dir) {
    GlWindowRecorder::Options o;
    o.framesPerSecond = kFps;
    o.scratchDirectory = dir;
    return o;
}

}  // namespace

// The application plays at the recording's rate, and at another one that the recorder resamples.
class RecordsTheWindow : public testing::TestWithParam<int> {};

TEST_P(RecordsTheWindow, WithItsSoundAndTheMicrophone) {
    const int speakerRate = GetParam();
    videotest::TempDir tmp;
    {
        // Twenty seconds of mono float samples are far more than the two seconds recorded. The
        // inner scope closes the file, so all of it is on disk before SDL opens it.
        std::ofstream in(tmp.path / "mic.raw", std::ios::binary);
        const auto mic = sine(kMicHz, 0.4, kRate * 20, 1);
        in.write(reinterpret_cast<const char*>(mic.data()), std::streamsize(mic.size() * sizeof(float)));
    }
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILEIN", (tmp.path / "mic.raw").c_str(), 1);
    ::setenv("SDL_DISKAUDIOFILE", (tmp.path / "speaker.raw").c_str(), 1);

    Host host;
    AudioOutput speaker(speakerRate);
    // A seam in the middle of a cycle would click on each repeat and spread energy to other
    // frequencies, which the 2200 Hz check below would pick up.
    const auto tone = sine(kToneHz, 0.5, speakerRate, 1, speakerRate);  // one second, whole cycles
    speaker.playLoop(tone, tone, 1.0f);

    GlWindowRecorder recorder(optionsIn(tmp.path));
    ASSERT_TRUE(recorder.isAvailable());
    recorder.setMicrophoneEnabled(true);
    Answer started;
    recorder.startRecording(started.completion());
    ASSERT_TRUE(host.runUntil(&recorder, [&] { return started.arrived(); }, 10s));
    ASSERT_FALSE(started.error) << *started.error;
    host.runUntil(&recorder, [] { return false; }, 2s);

    const fs::path movie = tmp.path / "Game_CreatorRec_1.mp4";
    Answer stopped;
    recorder.stopRecording(movie, stopped.completion());
    // No frame is captured after the stop, so the counts compared below no longer grow.
    ASSERT_TRUE(host.runUntil(nullptr, [&] { return stopped.arrived(); }, 30s));
    ASSERT_FALSE(stopped.error) << *stopped.error;
    EXPECT_FALSE(scratchFilesIn(tmp.path));
    const auto stats = recorder.stats();
    EXPECT_EQ(stats.framesDropped, 0);
    EXPECT_EQ(stats.framesEncoded, stats.framesCaptured);

    const auto probed = videotest::probe(movie);
    const auto* video = videotest::streamOfType(probed, "video");
    const auto* audio = videotest::streamOfType(probed, "audio");
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ((*video)["codec_name"], "h264");
    EXPECT_EQ((*video)["width"], kW);
    EXPECT_EQ((*video)["height"], kH);
    EXPECT_EQ((*video)["r_frame_rate"], "30/1");  // a slow host leaves gaps, not a slower clock
    // The recording ran for 2 s after the start was confirmed; the margin covers frames captured
    // before that and the rounding at both ends.
    EXPECT_NEAR(videotest::number(*video, "duration"), 2.0, 0.2);
    EXPECT_EQ((*audio)["codec_name"], "aac");
    EXPECT_NEAR(videotest::number(*audio, "duration"), videotest::number(*video, "duration"), 0.1);

    // The bar moves right at its speed: compare the pictures shown a second apart.
    const double early = barCentre(pictureAt(movie, 0.4));
    // Both moments lie well inside the two seconds, so neither picture comes from the edge of the
    // movie.
    const double late = barCentre(pictureAt(movie, 1.4));
    ASSERT_GE(early, 0);
    ASSERT_GE(late, 0);
    double moved = late - early;
    // With a centre of 240 early and 60 late, the difference is -180; adding 280 gives the 100
    // pixels really travelled.
    if (moved < 0) moved += kW - kBarWidth;  // wrapped at the right edge
    // 25 pixels are a quarter of a second of movement, or about seven frames, which leaves room
    // for frames a slow host did not deliver.
    EXPECT_NEAR(moved, kBarSpeed, 25);

    // The app's tone and the microphone's, both in the middle of the track; little else.
    const auto sound = videotest::decodeAudio(movie);
    // The decoded samples are interleaved stereo, so half their number is the frame count. More
    // than 1.5 s must be there for the window below to stay in range.
    ASSERT_GT(sound.size() / 2, size_t(kRate) * 3 / 2);
    // Frames 22050 to 66150 are exactly one second, as the whole-cycle measurement needs, and they
    // leave out the start of the track.
    const size_t from = kRate / 2, to = kRate * 3 / 2;
    EXPECT_NEAR(amplitudeAt(sound, kToneHz, from, to), 0.5, 0.15);
    EXPECT_NEAR(amplitudeAt(sound, kMicHz, from, to), 0.4, 0.15);
    // 2200 Hz is a multiple of neither 1000 nor 300, so harmonics of the two tones do not land on
    // it and only stray noise would.
    EXPECT_LT(amplitudeAt(sound, 2200, from, to), 0.02);
}

// Without resampling, a 1000 Hz tone made at 48000 would sound at 1000 * 44100 / 48000 = 918.75 Hz
// in the movie, and the amplitude check at 1000 Hz would fail.
INSTANTIATE_TEST_SUITE_P(GlWindowRecorder, RecordsTheWindow, testing::Values(kRate, 48000));

TEST(GlWindowRecorder, FailuresLeaveNothingUnderTheFinalName) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    videotest::TempDir tmp;
    Host host;

    // A folder that does not exist: the finished movie cannot be put there.
    {
        GlWindowRecorder recorder(optionsIn(tmp.path));
        Answer started, stopped;
        recorder.startRecording(started.completion());
        ASSERT_TRUE(host.runUntil(&recorder, [&] { return started.arrived(); }, 10s));
        host.runUntil(&recorder, [] { return false; }, 300ms);
        // The scratch file lies in a folder that does exist, so recording works and the failure
        // can only come when the movie is put in its final place.
        const fs::path movie = tmp.path / "missing" / "Game.mp4";
        recorder.stopRecording(movie, stopped.completion());
        ASSERT_TRUE(host.runUntil(nullptr, [&] { return stopped.arrived(); }, 30s));
        ASSERT_TRUE(stopped.error);
        EXPECT_NE(stopped.error->find("Cannot save the recording"), std::string::npos) << *stopped.error;
        EXPECT_FALSE(fs::exists(movie));
        EXPECT_FALSE(scratchFilesIn(tmp.path));
    }

    // Writing fails partway (the file-size limit stands in for a full disk).
    {
        GlWindowRecorder::Options o = optionsIn(tmp.path);
        o.videoBitRate = 20'000'000;
        GlWindowRecorder recorder(o);
        Answer started, stopped;
        recorder.startRecording(started.completion());
        ASSERT_TRUE(host.runUntil(&recorder, [&] { return started.arrived(); }, 10s));
        ASSERT_FALSE(started.error);
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // By default SIGXFSZ kills the process that goes over its file-size limit. Ignored, it
        // lets the write fail with an error that the recorder can report.
        auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered, so it can be raised again without privileges.
        rlimit small = saved;
        small.rlim_cur = 4096;  // less than the first key frame
        ::setrlimit(RLIMIT_FSIZE, &small);
        host.runUntil(&recorder, [] { return false; }, 1500ms);
        const fs::path movie = tmp.path / "Game.mp4";
        recorder.stopRecording(movie, stopped.completion());
        // The answer is kept in a variable because a failing ASSERT returns at once; the limit and
        // the signal handler have to be restored first, or later tests would inherit them.
        const bool answered = host.runUntil(nullptr, [&] { return stopped.arrived(); }, 30s);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, previousHandler);
        ASSERT_TRUE(answered);
        ASSERT_TRUE(stopped.error);
        EXPECT_NE(stopped.error->find("Writing the recording failed"), std::string::npos) << *stopped.error;
        EXPECT_FALSE(fs::exists(movie));
        EXPECT_FALSE(scratchFilesIn(tmp.path));
    }
}

TEST(GlWindowRecorder, AnAbandonedRecordingRemovesItsScratchFile) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    videotest::TempDir tmp;
    Host host;
    {
        GlWindowRecorder recorder(optionsIn(tmp.path));
        Answer started;
        recorder.startRecording(started.completion());
        ASSERT_TRUE(host.runUntil(&recorder, [&] { return started.arrived(); }, 10s));
        host.runUntil(&recorder, [] { return false; }, 200ms);
        // Proves that there is a file to remove, so its absence after the recorder's destruction
        // means something. The recorder goes out of scope while still recording, with the host and
        // its context still alive.
        EXPECT_TRUE(scratchFilesIn(tmp.path));
        EXPECT_TRUE(recorder.isRecording());
    }
    EXPECT_FALSE(scratchFilesIn(tmp.path));
}

TEST(GlWindowRecorder, UnavailableWithoutAGlContextAndOneRecordingAtATime) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    videotest::TempDir tmp;
    {
        // This has to come before the Host, whose constructor makes a GL context current.
        GlWindowRecorder recorder(optionsIn(tmp.path));
        EXPECT_FALSE(recorder.isAvailable());
        Answer refused;
        recorder.startRecording(refused.completion());
        // No frame runs between the call and this check, so the refusal has to arrive without the
        // window loop.
        ASSERT_TRUE(refused.arrived());
        EXPECT_TRUE(refused.error);
    }
    Host host;
    {
        GlWindowRecorder nowhere(optionsIn(tmp.path / "missing"));  // no scratch file can be made
        Answer refused;
        nowhere.startRecording(refused.completion());
        ASSERT_TRUE(refused.arrived());
        ASSERT_TRUE(refused.error);
        EXPECT_NE(refused.error->find("scratch file"), std::string::npos) << *refused.error;
        EXPECT_FALSE(nowhere.isRecording());
    }
    GlWindowRecorder recorder(optionsIn(tmp.path));
    Answer first, second, stopped;
    recorder.startRecording(first.completion());
    // The second request is refused at once while the first is still pending, and it must not
    // disturb the first, which goes on to start, stop and save.
    recorder.startRecording(second.completion());
    ASSERT_TRUE(second.arrived());
    ASSERT_TRUE(second.error);
    ASSERT_TRUE(host.runUntil(&recorder, [&] { return first.arrived(); }, 10s));
    EXPECT_FALSE(first.error);
    recorder.stopRecording(tmp.path / "one.mp4", stopped.completion());
    ASSERT_TRUE(host.runUntil(nullptr, [&] { return stopped.arrived(); }, 30s));
    EXPECT_FALSE(stopped.error);
    EXPECT_TRUE(fs::exists(tmp.path / "one.mp4"));
}

// A disk that fills mid-recording (a small tmpfs of the test's own) ends the recording with the
// reason, and what was written up to then is saved and plays for about as long as was recorded.
TEST(GlWindowRecorder, AFullDiskStopsTheRecordingAndKeepsWhatWasWritten) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    videotest::TempDir tmp;
    const fs::path disk = tmp.path / "disk";
    fs::create_directories(disk);
    // Mounting needs privileges that a test run may lack, so a refusal skips the test.
    if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=3m") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    // Declared after `tmp` and before the recorder, so on any return the recorder goes first, then
    // the mount, then the folder beneath it. A lazy unmount works even while a file there is open.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};

    Host host;
    GlWindowRecorder::Options o = optionsIn(tmp.path);
    // Eight million bits are one million bytes a second, so 3 MB fill in roughly three seconds if
    // the noise keeps the encoder at that rate.
    o.videoBitRate = 8'000'000;
    GlWindowRecorder recorder(o);
    recorder.setDestinationFolder(disk);
    std::mutex m;
    std::optional<std::string> failure;
    std::chrono::steady_clock::time_point failedAt;
    // The reason and the time are stored under the lock that failed() takes, so the handler may
    // run on another thread than the frame loop.
    recorder.setFailureHandler([&](const std::string& reason) {
        std::lock_guard<std::mutex> g(m);
        failure = reason;
        failedAt = std::chrono::steady_clock::now();
    });
    auto failed = [&] {
        std::lock_guard<std::mutex> g(m);
        return failure.has_value();
    };
    Answer started;
    recorder.startRecording(started.completion());
    ASSERT_TRUE(host.runUntil(&recorder, [&] { return started.arrived(); }, 10s));
    ASSERT_FALSE(started.error) << *started.error;
    const auto startedAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(scratchFileIn(disk)) << "written in the destination folder from the start";
    ASSERT_TRUE(host.runNoisyUntil(&recorder, failed, 40s)) << "3 MB never filled";
    EXPECT_NE(failure->find("No space left on device"), std::string::npos) << *failure;
    const double recorded = std::chrono::duration<double>(failedAt - startedAt).count();

    const fs::path movie = disk / "Game_CreatorRec_1.mp4";
    Answer stopped;
    recorder.stopRecording(movie, stopped.completion());
    ASSERT_TRUE(host.runUntil(nullptr, [&] { return stopped.arrived(); }, 30s));
    // Stopping after the failure still saves the file, yet answers with an error that holds both
    // the cause and the name it was saved under.
    ASSERT_TRUE(stopped.error) << "a recording cut short is no plain success";
    EXPECT_NE(stopped.error->find("No space left on device"), std::string::npos) << *stopped.error;
    EXPECT_NE(stopped.error->find("saved as Game_CreatorRec_1.mp4"), std::string::npos) << *stopped.error;
    EXPECT_EQ(recorder.lastSavedFile(), movie);
    ASSERT_TRUE(fs::exists(movie));
    EXPECT_FALSE(scratchFilesIn(disk));
    const Played p = played(movie);
    // Fragments of 1 s: at most about one fragment and the encoder's delay are lost.
    EXPECT_GT(p.duration, recorded - 1.8) << "recorded " << recorded << " s";
    EXPECT_LT(p.duration, recorded + 0.3) << "recorded " << recorded << " s";
    // Counting decoded pictures catches a movie whose header promises a length that its pictures
    // do not fill.
    EXPECT_GT(p.pictureSeconds, recorded - 1.9) << "recorded " << recorded << " s";
}

// The child of the next test: records noise into KESTRUNE_TEST_RECORD_DIR and keeps writing how
// long it has recorded to "progress" until it is killed (or a minute passes).
TEST(GlWindowRecorderChild, DISABLED_RecordsUntilKilled) {
    const char* dir = std::getenv("KESTRUNE_TEST_RECORD_DIR");
    // Running disabled tests by hand would otherwise start this one without a folder to record
    // into.
    if (!dir) GTEST_SKIP() << "only as the child of RecordingKilledMidwayStillPlays";
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    Host host;
    GlWindowRecorder recorder(optionsIn(dir));
    Answer started;
    recorder.startRecording(started.completion());
    ASSERT_TRUE(host.runUntil(&recorder, [&] { return started.arrived(); }, 10s));
    ASSERT_FALSE(started.error);
    const auto startedAt = std::chrono::steady_clock::now();
    // The predicate serves as a hook run before each frame: it reports progress and returns false,
    // so only the time limit or the kill ends the loop.
    host.runNoisyUntil(&recorder, [&] {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
        {
            std::ofstream out(fs::path(dir) / "progress.tmp");
            out << seconds << "\n";
        }
        // A rename within one folder replaces the old file in one step, so the parent never reads
        // a half-written number. The stream is closed before it, which puts the number in the
        // file.
        fs::rename(fs::path(dir) / "progress.tmp", fs::path(dir) / "progress");
        return false;
    }, 60s);
}

// A recorder killed with SIGKILL mid-recording leaves a movie that plays for about as long as
// it had recorded.
TEST(GlWindowRecorder, RecordingKilledMidwayStillPlays) {
    videotest::TempDir tmp;
    // The test starts its own executable again, filtered to the one child test; the extra flag is
    // needed because that test's name begins with DISABLED_.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {self, "--gtest_filter=GlWindowRecorderChild.DISABLED_RecordsUntilKilled",
                                     "--gtest_also_run_disabled_tests"};
    std::vector<char*> argv;
    // These pointers refer to the strings in `args`, which must not change until the spawn is
    // done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::setenv("KESTRUNE_TEST_RECORD_DIR", tmp.path.c_str(), 1);
    pid_t child = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The child gets the environment as it is at this moment, with the recording folder in it. The
    // variable is removed straight afterwards, so this process does not keep it.
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::unsetenv("KESTRUNE_TEST_RECORD_DIR");
    // posix_spawn returns the error number itself, so the message is built from that and not from
    // errno.
    ASSERT_EQ(spawned, 0) << std::strerror(spawned);

    // While there is no progress file the stream fails to open and the extraction leaves this
    // value alone, so it stays 0. Waiting for 3.5 s lets several one-second fragments be written
    // before the kill.
    double recorded = 0;
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (recorded < 3.5 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(20ms);
        std::ifstream in(tmp.path / "progress");
        in >> recorded;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that skipped, failed or reached its own time limit would have exited normally, and
    // its file would prove nothing about a kill.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed";
    ASSERT_GE(recorded, 3.5);

    // SIGKILL gives the child no chance to finish or rename anything, so the scratch file itself
    // has to be playable.
    const auto movie = scratchFileIn(tmp.path);
    ASSERT_TRUE(movie) << "no recording left in " << tmp.path;
    const Played p = played(*movie);
    // With 3.5 s reported, the duration has to lie between 1.7 and 3.8 s.
    EXPECT_GT(p.duration, recorded - 1.8) << "recorded " << recorded << " s";
    EXPECT_LT(p.duration, recorded + 0.3) << "recorded " << recorded << " s";
    EXPECT_GT(p.pictureSeconds, recorded - 1.9) << "recorded " << recorded << " s";
}
