#pragma once
// A recorder that answers as the test tells it (a screen recorder needs a desktop's window; the
// real one is tested on a real window elsewhere), and the controller's other parts on a queue the
// test drains itself.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "KestruneCreatorStudio/capture/KelCreatorStudioControllerV1045.h"
#include "platform/compositing/GlImageCompositor.h"
#include "platform/recording/ScreenRecorder.h"
#include "platform/window/MainQueue.h"
#include "tests/facecam/FacecamTestSupport.h"

namespace StudioTest {

class ScriptedRecorder final : public ScreenRecorder {
public:
    bool available = true;
    bool micEnabled = false;
    bool cameraEnabled = true;
    int starts = 0;
    std::vector<std::filesystem::path> stops;
    Completion pendingStart, pendingStop;
    int framesCaptured = 0;

    bool isAvailable() override { return available; }
    void setMicrophoneEnabled(bool enabled) override { micEnabled = enabled; }
    void setCameraEnabled(bool enabled) override { cameraEnabled = enabled; }
    void startRecording(Completion completion) override {
        ++starts;
        pendingStart = std::move(completion);
    }
    void stopRecording(const std::filesystem::path& file, Completion completion) override {
        stops.push_back(file);
        pendingStop = std::move(completion);
    }
    void captureFrame(int, int) override { ++framesCaptured; }
    void setDestinationFolder(const std::filesystem::path& folder) override { destination = folder; }
    void setFailureHandler(FailureHandler handler) override { onFailure = std::move(handler); }
    std::filesystem::path lastSavedFile() const override { return saved; }

    std::filesystem::path destination;
    FailureHandler onFailure;
    std::filesystem::path saved;

    // Answers the pending start or stop, as the recorder's own thread would.
    void finishStart(std::optional<std::string> error = std::nullopt) { answer(pendingStart, std::move(error)); }
    void finishStop(std::optional<std::string> error = std::nullopt) { answer(pendingStop, std::move(error)); }

private:
    static void answer(Completion& c, std::optional<std::string> error) {
        auto done = std::move(c);
        c = nullptr;
        std::thread([done, error] { done(error); }).join();
    }
};

// The controller with a scripted camera and recorder, a queue of its own, timers that tick only
// when the test says so, a fixed clock and a temporary clips folder.
struct Rig {
    using Controller = KelCreatorStudioControllerV1045;

    std::shared_ptr<FacecamTest::ScriptedCamera> camera = std::make_shared<FacecamTest::ScriptedCamera>();
    std::shared_ptr<ScriptedRecorder> recorder = std::make_shared<ScriptedRecorder>();
    MainQueue queue;
    std::vector<RepeatingTimer::Block> timerBlocks;
    std::vector<double> timerIntervals;
    double now = 1'700'000'000.25;
    std::filesystem::path clips;
    std::vector<std::filesystem::path> revealed;
    std::shared_ptr<Controller> studio;

    explicit Rig(std::shared_ptr<const PersonSegmenter> segmenter = nullptr) {
        clips = std::filesystem::temp_directory_path() /
                ("studio-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(clips);
        Controller::Parts parts;
        parts.cameraFeed = KelCreatorCameraFeedV1045::create({camera, std::move(segmenter), GlImageCompositor::create()});
        parts.recorder = recorder;
        parts.scheduleTimer = [this](double interval, RepeatingTimer::Block block) {
            timerIntervals.push_back(interval);
            timerBlocks.push_back(block);
            // A real timer on the test's queue whose own ticks never come during a test.
            return std::make_unique<RepeatingTimer>(3600.0, std::move(block), queue);
        };
        parts.postToMain = [this](std::function<void()> task) { queue.post(std::move(task)); };
        parts.secondsSince1970 = [this] { return now; };
        parts.clipsDirectory = [this] { return clips; };
        parts.reveal = [this](const std::filesystem::path& p) { revealed.push_back(p); };
        studio = Controller::create(std::move(parts));
    }
    ~Rig() {
        studio.reset();
        std::error_code ec;
        std::filesystem::remove_all(clips, ec);
    }

    // Runs the queue until `done` holds, for at most 10 s.
    template <typename Predicate>
    bool pumpUntil(Predicate done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < limit) {
            queue.drain();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // One tick of the newest timer, and its task on the main queue.
    void tick() {
        ASSERT_FALSE(timerBlocks.empty());
        timerBlocks.back()();
        queue.drain();
    }
    void startRecording() {
        studio->toggleRecording("unused");
        recorder->finishStart();
        queue.drain();
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
};

}  // namespace StudioTest
