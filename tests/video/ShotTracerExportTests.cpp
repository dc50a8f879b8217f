#include "DuneloftPro/renderer/FairwayShotTracerVideo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stop_token>
#include <system_error>
#include <thread>

#include "DuneloftPro/course/FairwayCourseTerrain.h"
#include "DuneloftPro/renderer/FairwayRenderEngine.h"
#include "KestruneCreatorStudio/music/KelSoundKel4AdaptiveMusicEngineV950.h"
#include "platform/core/Log.h"
#include "platform/gpu/HeadlessGpuContext.h"
#include "tests/video/FfmpegTools.h"

using namespace videotest;
namespace Video = FairwayShotTracerVideo;

namespace {

// The default hole with a drive of about 230 m down the middle.
std::shared_ptr<FairwayRenderEngine> engineWithShot() {
    auto terrain = std::make_shared<FairwayCourseTerrain>(FairwayCourseTerrain::championshipCatalog().front());
    std::string failure;
    auto engine = FairwayRenderEngine::create(terrain, {}, &failure);
    EXPECT_NE(engine, nullptr) << failure;
    if (!engine) return nullptr;
    std::vector<FairwayRenderEngine::Point3> points;
    for (int i = 0; i <= 60; ++i) {
        const float s = float(i) / 60.0f;
        points.push_back({4.0f * s, 2.0f + 38.0f * 4.0f * s * (1.0f - s), -230.0f * s});
    }
    engine->setShotTrajectory(points, false);
    return engine;
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t entriesIn(const fs::path& dir) {
    std::error_code ec;
    size_t n = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

// The MD5 of every decoded video frame, in order.
std::vector<std::string> frameHashes(const fs::path& file) {
    const RunResult r = run({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v", "-f", "framemd5", "-"});
    EXPECT_TRUE(r.ok) << "ffmpeg could not hash the frames of " << file;
    std::vector<std::string> hashes;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        hashes.push_back(line.substr(line.find_last_of(", ") + 1));
    }
    return hashes;
}

// Today's rendering as the reference: every frame drawn one after another on the engine's own
// context, on one thread, and encoded with the export's settings.
fs::path serialReference(FairwayRenderEngine& engine, const fs::path& dir, int w, int h) {
    const fs::path file = dir / "serial.mp4";
    auto serial = [&engine] {
        return Video::FrameRenderer([&engine](int width, int height, float progress) {
            return engine.renderOffscreenBGRA(width, height, progress);
        });
    };
    Video::exportFrames(serial, w, h, 1.0, file);
    return file;
}

// Starts the first `allowed` threads and then refuses, as a system short of threads does.
struct RefusingStarter {
    int allowed;
    std::shared_ptr<std::atomic<int>> started = std::make_shared<std::atomic<int>>(0);
    ThreadStarter starter() const {
        return [allowed = allowed, started = started](std::function<void()> body) {
            if (started->fetch_add(1) >= allowed) {
                throw std::system_error(EAGAIN, std::generic_category(), "Resource temporarily unavailable");
            }
            return std::thread(std::move(body));
        };
    }
};

}  // namespace

TEST(ShotTracerVideo, FrameCountsProgressAndSampleConversion) {
    struct { double durationSec; int64_t frames; } counts[] = {
        {3.0, 90}, {0.5, 30}, {1.0, 30}, {1.02, 30}, {1.05, 31}, {0.0, 30}, {-4.0, 30}, {10.0, 300},
    };
    for (const auto& c : counts) EXPECT_EQ(Video::frameCount(c.durationSec), c.frames) << c.durationSec;
    for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY), 1e300}) {
        EXPECT_THROW(Video::frameCount(bad), Video::ExportError) << bad;
    }
    EXPECT_EQ(Video::frameProgress(0, 90), 0.0f);
    EXPECT_EQ(Video::frameProgress(89, 90), 1.0f);
    EXPECT_FLOAT_EQ(Video::frameProgress(30, 90), 30.0f / 89.0f);
    EXPECT_EQ(Video::frameProgress(1, 2), 1.0f);
    struct { float in; int16_t out; } pcm[] = {
        {1.3f, 32767}, {-1.3f, -32767}, {0.5f, 13000}, {0.0f, 0}, {0.95f, 24700},
        {-0.95f, -24700}, {0.00003f, 0}, {-0.0001f, -2}, {1e30f, 32767},
    };
    for (const auto& c : pcm) EXPECT_EQ(Video::pcmSample(c.in), c.out) << c.in;
    EXPECT_EQ(Video::pcmSample(NAN), 0);
}

// The application's export: 1920 x 1080, 3 s, 90 frames of the tracer growing, the soundtrack in AAC.
TEST(ShotTracerVideo, FullHdThreeSecondExport) {
    auto engine = engineWithShot();
    ASSERT_NE(engine, nullptr);
    TempDir dir;
    const fs::path file = dir.path / "pebble-cliff-7_ShotTracer.mp4";
    const uint64_t bytes = engine->exportShotTracerMP4(1920, 1080, 3.0, file);
    EXPECT_EQ(bytes, fs::file_size(file));
    EXPECT_EQ(entriesIn(dir.path), 1u);
    // The shared engine rendered the soundtrack, so it is left at coastalSerene.
    EXPECT_EQ(KelSoundKel4AdaptiveMusicEngineV950::shared()->currentState(), KelMusicIntensityStateV950::coastalSerene);

    const nlohmann::json p = probe(file);
    const nlohmann::json* v = streamOfType(p, "video");
    const nlohmann::json* a = streamOfType(p, "audio");
    ASSERT_TRUE(v && a) << p.dump();
    EXPECT_EQ((*v)["codec_name"], "h264");
    EXPECT_EQ((*v)["width"], 1920);
    EXPECT_EQ((*v)["height"], 1080);
    EXPECT_EQ((*v)["pix_fmt"], "yuv420p");
    EXPECT_EQ((*v)["r_frame_rate"], "30/1");
    EXPECT_EQ((*v)["nb_read_frames"], "90");
    EXPECT_NEAR(number(*v, "duration"), 3.0, 1e-6);
    EXPECT_EQ((*v)["color_space"], "bt709");
    EXPECT_EQ((*v)["color_primaries"], "bt709");
    EXPECT_EQ((*v)["color_transfer"], "bt709");
    EXPECT_EQ((*a)["codec_name"], "aac");
    EXPECT_EQ((*a)["sample_rate"], "44100");
    EXPECT_EQ((*a)["channels"], 2);
    EXPECT_NEAR(number(*a, "duration"), 3.0, 0.05);

    // Where the renderer's frames at progress 0 and 1 differ is the tracer (and the ball); the
    // video's first and last frames differ there and agree elsewhere.
    const auto start = engine->renderOffscreenBGRA(1920, 1080, 0.0f);
    const auto end = engine->renderOffscreenBGRA(1920, 1080, 1.0f);
    ASSERT_TRUE(start && end);
    const std::vector<uint8_t> first = decodeFrameRGB(file, 0);
    const std::vector<uint8_t> last = decodeFrameRGB(file, 89);
    ASSERT_EQ(first.size(), size_t(1920) * 1080 * 3);
    ASSERT_EQ(last.size(), first.size());
    size_t tracerPixels = 0, tracerChanged = 0, otherPixels = 0;
    double otherDifference = 0.0;
    for (size_t i = 0; i < size_t(1920) * 1080; ++i) {
        int rendered = 0, video = 0;
        for (int c = 0; c < 3; ++c) {
            rendered = std::max(rendered, std::abs(int((*start)[i * 4 + 2 - c]) - int((*end)[i * 4 + 2 - c])));
            video = std::max(video, std::abs(int(first[i * 3 + c]) - int(last[i * 3 + c])));
        }
        if (rendered > 60) {
            ++tracerPixels;
            tracerChanged += video > 30;
        } else if (rendered == 0) {
            ++otherPixels;
            otherDifference += video;
        }
    }
    EXPECT_GT(tracerPixels, 2000u);
    EXPECT_GT(double(tracerChanged), 0.8 * double(tracerPixels));
    EXPECT_LT(otherDifference / double(otherPixels), 2.0);

    // The soundtrack at the level of coastalSerene times 26000 / 32768.
    const auto music = KelSoundKel4AdaptiveMusicEngineV950().synthesizeStemBuffer(
        KelMusicIntensityStateV950::coastalSerene, 3.0, 44100.0);
    const double expectedRms = double(music.snapshot.synthesizedPeakRMS) * 26000.0 / 32768.0;
    const std::vector<float> audio = decodeAudio(file);
    double energy = 0.0;
    for (float s : audio) energy += double(s) * s;
    EXPECT_NEAR(std::sqrt(energy / double(audio.size())), expectedRms, 0.1 * expectedRms);
}

// Half a second still makes 30 frames (one second of video) but only half a second of sound; the
// live engine keeps rendering on its own context meanwhile.
TEST(ShotTracerVideo, ShortExportKeepsTheMinimumFrameCountWhileTheLiveViewDraws) {
    auto engine = engineWithShot();
    ASSERT_NE(engine, nullptr);
    TempDir dir;
    const fs::path file = dir.path / "short.mp4";
    std::atomic<bool> done{false};
    uint64_t bytes = 0;
    std::thread exporter([&] {
        bytes = engine->exportShotTracerMP4(320, 180, 0.5, file);
        done = true;
    });
    int liveFrames = 0;
    while (!done || liveFrames < 3) {
        const auto frame = engine->renderOffscreenBGRA(64, 36);
        ASSERT_TRUE(frame.has_value());
        ++liveFrames;
    }
    exporter.join();
    EXPECT_GT(bytes, 0u);
    const nlohmann::json p = probe(file);
    const nlohmann::json* v = streamOfType(p, "video");
    const nlohmann::json* a = streamOfType(p, "audio");
    ASSERT_TRUE(v && a) << p.dump();
    EXPECT_EQ((*v)["nb_read_frames"], "30");
    EXPECT_NEAR(number(*v, "duration"), 1.0, 1e-6);
    EXPECT_NEAR(number(*a, "duration"), 0.5, 0.05);
    EXPECT_EQ((*v)["width"], 320);
    EXPECT_EQ((*v)["height"], 180);
}

// An existing file is replaced only by a complete new one; a failure says why and leaves no trace.
TEST(ShotTracerVideo, ExistingFileIsReplacedOnlyOnSuccess) {
    auto engine = engineWithShot();
    ASSERT_NE(engine, nullptr);
    TempDir dir;
    const fs::path file = dir.path / "course_ShotTracer.mp4";
    { std::ofstream(file) << "the user's earlier video"; }

    try {
        engine->exportShotTracerMP4(321, 180, 1.0, file);  // yuv420p needs even sizes
        ADD_FAILURE() << "an odd width was reported as success";
    } catch (const Video::ExportError& e) {
        EXPECT_NE(std::string(e.what()).find("even"), std::string::npos) << e.what();
    }
    // No frame renders: a failure, not an empty video.
    auto failing = [] {
        return Video::FrameRenderer([](int, int, float) { return std::optional<std::vector<uint8_t>>(); });
    };
    try {
        Video::exportFrames(failing, 64, 36, 1.0, file);
        ADD_FAILURE() << "a video without frames was reported as success";
    } catch (const Video::ExportError& e) {
        EXPECT_NE(std::string(e.what()).find("No frame"), std::string::npos) << e.what();
    }
    EXPECT_EQ(readAll(file), "the user's earlier video");
    EXPECT_EQ(entriesIn(dir.path), 1u);

    const uint64_t bytes = engine->exportShotTracerMP4(64, 36, 1.0, file);
    EXPECT_EQ(bytes, fs::file_size(file));
    EXPECT_EQ(entriesIn(dir.path), 1u);
    const nlohmann::json probed = probe(file);
    const nlohmann::json* v = streamOfType(probed, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ((*v)["nb_read_frames"], "30");

    // A missing folder is refused, as every other save refuses it, and is not created.
    auto grey = [] {
        return Video::FrameRenderer([](int w, int h, float) { return std::vector<uint8_t>(size_t(w) * h * 4, 128); });
    };
    const fs::path nested = dir.path / "a" / "b" / "clip.mp4";
    try {
        Video::exportFrames(grey, 64, 36, 1.0, nested);
        ADD_FAILURE() << "a video into a missing folder was reported as success";
    } catch (const Video::ExportError& e) {
        EXPECT_NE(std::string(e.what()).find(nested.string()), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir.path / "a"));
    EXPECT_EQ(entriesIn(dir.path), 1u);
}

// A frame that fails to render is skipped and the one before stays on screen.
TEST(ShotTracerVideo, FramesThatFailAreSkipped) {
    TempDir dir;
    const fs::path file = dir.path / "gaps.mp4";
    std::vector<float> progressSeen;
    auto everyOther = [&] {
        return Video::FrameRenderer([&](int w, int h, float progress) -> std::optional<std::vector<uint8_t>> {
            progressSeen.push_back(progress);
            if (progressSeen.size() % 2 == 0) return std::nullopt;
            return std::vector<uint8_t>(size_t(w) * h * 4, uint8_t(progressSeen.size() * 4));
        });
    };
    EXPECT_GT(Video::exportFrames(everyOther, 64, 36, 1.0, file), 0u);
    ASSERT_EQ(progressSeen.size(), 30u);
    EXPECT_EQ(progressSeen.front(), 0.0f);
    EXPECT_EQ(progressSeen.back(), 1.0f);
    const nlohmann::json p = probe(file);
    const nlohmann::json* v = streamOfType(p, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ((*v)["nb_read_frames"], "15");
}

// Stopping the export (the application quits) leaves no partial file and the earlier one intact.
TEST(ShotTracerVideo, CancelledExportLeavesNoPartialFile) {
    auto engine = engineWithShot();
    ASSERT_NE(engine, nullptr);
    TempDir dir;
    const fs::path file = dir.path / "clip.mp4";
    { std::ofstream(file) << "earlier"; }

    std::stop_source before;
    before.request_stop();
    EXPECT_THROW(Video::exportMP4(*engine, 64, 36, 1.0, file, before.get_token()), Video::ExportCancelled);
    EXPECT_EQ(readAll(file), "earlier");
    EXPECT_EQ(entriesIn(dir.path), 1u);

    // Stopped through a flag while frames are being written: as soon as the temporary file shows up.
    std::atomic<bool> quit{false};
    std::atomic<bool> finished{false};
    std::thread watcher([&] {
        while (!finished) {
            if (entriesIn(dir.path) > 1) {
                quit = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    bool cancelled = false;
    try {
        Video::exportMP4(*engine, 64, 36, 60.0, file, &quit);  // 1,800 frames: long enough
    } catch (const Video::ExportCancelled&) {
        cancelled = true;
    }
    finished = true;
    watcher.join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(readAll(file), "earlier");
    EXPECT_EQ(entriesIn(dir.path), 1u);
}

// An engine with a shot, and frame hashes of its 640 x 360, one-second video drawn the way it was
// before: one frame after another, each whole, on the engine's own context on one thread.
class ShotTracerVideoAgainstSerial : public ::testing::Test {
protected:
    static constexpr int kW = 640, kH = 360;
    void SetUp() override {
        engine = engineWithShot();
        ASSERT_NE(engine, nullptr);
        reference = serialHashes();
        ASSERT_EQ(reference.size(), 30u);
    }
    std::vector<std::string> serialHashes() { return frameHashes(serialReference(*engine, dir.path, kW, kH)); }

    TempDir dir;
    std::shared_ptr<FairwayRenderEngine> engine;
    std::vector<std::string> reference;
};

// Frames drawn at once on several contexts, each keeping the background its frames share, and
// streamed to the encoder are the frames drawn whole one after another: the encoder,
// deterministic for equal input, makes equal frames of them.
TEST_F(ShotTracerVideoAgainstSerial, ParallelExportMatchesASerialSingleContextRender) {
    // The tracer grows from frame to frame, so an order mixed up or a frame lost shows.
    EXPECT_GT(std::set<std::string>(reference.begin(), reference.end()).size(), 20u);
    for (int threads : {3, 1}) {
        Video::ExportOptions options;
        options.renderThreads = threads;
        const fs::path file = dir.path / ("parallel-" + std::to_string(threads) + ".mp4");
        EXPECT_GT(Video::exportMP4(*engine, kW, kH, 1.0, file, {}, options), 0u);
        EXPECT_EQ(frameHashes(file), reference) << threads << " render threads";
        const nlohmann::json p = probe(file);
        const nlohmann::json* a = streamOfType(p, "audio");
        ASSERT_NE(a, nullptr) << p.dump();
        EXPECT_EQ((*a)["codec_name"], "aac");
    }
    // The follow camera moves with the ball: no frame shares its background with the one before.
    engine->cameraPreset = GolfCameraPreset::dynamicFollow;
    const std::vector<std::string> following = serialHashes();
    EXPECT_NE(following, reference);
    Video::ExportOptions options;
    options.renderThreads = 2;
    const fs::path file = dir.path / "following.mp4";
    EXPECT_GT(Video::exportMP4(*engine, kW, kH, 1.0, file, {}, options), 0u);
    EXPECT_EQ(frameHashes(file), following);

    // A software GPU renders on more than one context by default, a hardware one on one.
    EXPECT_EQ(Video::defaultRenderThreads(false, 16), 1);
    EXPECT_EQ(Video::defaultRenderThreads(true, 1), 1);
    EXPECT_GT(Video::defaultRenderThreads(true, 8), 1);
    EXPECT_TRUE(engine->softwareGpu());  // these tests run on Mesa's llvmpipe
}

// A system that refuses threads leaves fewer render threads, or none (the calling thread renders);
// the video is the same and the log says why.
TEST_F(ShotTracerVideoAgainstSerial, RefusedRenderThreadsFallBackToFewerAndToTheCallingThread) {
    std::mutex logMutex;
    std::vector<std::string> logged;
    Log::setSink([&](Log::Level, std::string_view, std::string_view m) {
        std::lock_guard guard(logMutex);
        logged.emplace_back(m);
    });
    for (int allowed : {1, 0}) {
        RefusingStarter refusing{allowed};
        Video::ExportOptions options;
        options.renderThreads = 3;
        options.starter = refusing.starter();
        const fs::path file = dir.path / ("refused-" + std::to_string(allowed) + ".mp4");
        EXPECT_GT(Video::exportMP4(*engine, kW, kH, 1.0, file, {}, options), 0u) << allowed;
        EXPECT_EQ(refusing.started->load(), allowed + 1);  // asked once more, then went on
        EXPECT_EQ(frameHashes(file), reference) << allowed << " threads allowed";
    }
    // The calling thread got its context back: it has none, as before.
    EXPECT_EQ(HeadlessGpuContext::current(), nullptr);
    Log::setSink({});
    auto mentions = [&](const std::string& text) {
        return std::any_of(logged.begin(), logged.end(), [&](const std::string& m) { return m.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(mentions("Resource temporarily unavailable"));
    EXPECT_TRUE(mentions("on 1 of 3 threads"));
    EXPECT_TRUE(mentions("renders on the export's thread"));
}

// A render thread that cannot make its renderer (no GPU context) is left out; with none left the
// export fails with that reason and leaves no file.
TEST(ShotTracerVideo, RenderThreadsWithoutARendererAreLeftOut) {
    TempDir dir;
    Video::ExportOptions options;
    options.renderThreads = 3;
    std::atomic<int> made{0};
    auto firstFails = [&] {
        if (made.fetch_add(1) == 0) throw Video::ExportError("No GPU context for the shot-tracer video: test");
        return Video::FrameRenderer([](int w, int h, float p) {
            return std::vector<uint8_t>(size_t(w) * h * 4, uint8_t(40 + 200 * p));
        });
    };
    const fs::path file = dir.path / "some.mp4";
    EXPECT_GT(Video::exportFrames(firstFails, 64, 36, 1.0, file, {}, options), 0u);
    EXPECT_EQ(made.load(), 3);
    const nlohmann::json p = probe(file);
    const nlohmann::json* v = streamOfType(p, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ((*v)["nb_read_frames"], "30");

    auto noneWork = []() -> Video::FrameRenderer { throw Video::ExportError("No GPU context for the shot-tracer video: none"); };
    const fs::path nothing = dir.path / "none.mp4";
    try {
        Video::exportFrames(noneWork, 64, 36, 1.0, nothing, {}, options);
        ADD_FAILURE() << "an export without any renderer was reported as success";
    } catch (const Video::ExportError& e) {
        EXPECT_NE(std::string(e.what()).find("No GPU context"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(nothing));
    EXPECT_EQ(entriesIn(dir.path), 1u);
}
