// The feed's start and stop state machine, on a scripted camera.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "KestruneCreatorStudio/capture/KelCreatorCameraFeedV1045.h"
#include "tests/facecam/FacecamTestSupport.h"

using namespace FacecamTest;
using Feed = KelCreatorCameraFeedV1045;

namespace {

struct Outcome {
    bool live = false;
    std::string status;
    std::thread::id thread;
};

// Collects start completions.
struct Completions {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Outcome> got;

    Feed::StartCompletion sink() {
        return [this](bool live, const std::string& status) {
            {
                std::lock_guard<std::mutex> g(m);
                got.push_back({live, status, std::this_thread::get_id()});
            }
            cv.notify_all();
        };
    }
    bool waitCount(std::size_t n) { return waitFor(m, cv, [&] { return got.size() >= n; }); }
    std::vector<Outcome> snapshot() {
        std::lock_guard<std::mutex> g(m);
        return got;
    }
};

std::shared_ptr<Feed> feedOn(const std::shared_ptr<ScriptedCamera>& camera) {
    return Feed::create({camera, nullptr, nullptr});
}

}  // namespace

TEST(KelCreatorCameraFeedStart, FallbackTextsCarryAnEmDashBetweenBlanks) {
    EXPECT_STREQ("Camera permission denied \xE2\x80\x94 using Studio Preview", Feed::deniedText);
    EXPECT_STREQ("Camera restricted \xE2\x80\x94 using Studio Preview", Feed::restrictedText);
    EXPECT_STREQ("No front camera detected \xE2\x80\x94 using Studio Preview", Feed::noCameraText);
    EXPECT_STREQ("Live Camera Active", Feed::liveText);
}

TEST(KelCreatorCameraFeedStart, TwoStartsConfigureOnceAndReportSuccessTwice) {
    auto camera = std::make_shared<ScriptedCamera>();
    auto feed = feedOn(camera);
    Completions c;
    feed->start(c.sink());
    feed->start(c.sink());
    ASSERT_TRUE(c.waitCount(2));
    for (const Outcome& o : c.snapshot()) {
        EXPECT_TRUE(o.live);
        EXPECT_EQ(Feed::liveText, o.status);
        EXPECT_NE(std::this_thread::get_id(), o.thread);  // on the feed's queue
    }
    EXPECT_EQ(1, camera->configureCalls);
    EXPECT_EQ(1, camera->startCalls);
}

TEST(KelCreatorCameraFeedStart, StartStopStartReusesTheConfiguration) {
    auto camera = std::make_shared<ScriptedCamera>();
    auto feed = feedOn(camera);
    Completions c;
    feed->start(c.sink());
    feed->stop();
    feed->stop();  // a second stop finds nothing running
    feed->start(c.sink());
    ASSERT_TRUE(c.waitCount(2));
    EXPECT_EQ(1, camera->configureCalls);
    EXPECT_EQ(2, camera->startCalls);
    EXPECT_EQ(1, camera->stopCalls);
}

TEST(KelCreatorCameraFeedStart, AFailedConfigurationIsRetriedInFull) {
    auto camera = std::make_shared<ScriptedCamera>();
    camera->configureResults = {false, true};
    auto feed = feedOn(camera);
    Completions c;
    feed->start(c.sink());
    feed->start(c.sink());
    ASSERT_TRUE(c.waitCount(2));
    const auto got = c.snapshot();
    EXPECT_FALSE(got[0].live);
    EXPECT_EQ(Feed::noCameraText, got[0].status);
    EXPECT_TRUE(got[1].live);
    EXPECT_EQ(2, camera->configureCalls);
    EXPECT_EQ(1, camera->startCalls);
}

TEST(KelCreatorCameraFeedStart, AccessStatesGiveTheirTextsOnTheirThreads) {
    for (CameraAuthorization status : {CameraAuthorization::restricted, CameraAuthorization::denied}) {
        auto camera = std::make_shared<ScriptedCamera>();
        camera->status = status;
        auto feed = feedOn(camera);
        Completions c;
        feed->start(c.sink());
        // Answered at once, on the caller's thread.
        ASSERT_EQ(1u, c.snapshot().size());
        EXPECT_EQ(Feed::restrictedText, c.snapshot()[0].status);
        EXPECT_EQ(std::this_thread::get_id(), c.snapshot()[0].thread);
        EXPECT_EQ(0, camera->configureCalls);
    }

    auto camera = std::make_shared<ScriptedCamera>();
    camera->status = CameraAuthorization::notDetermined;
    auto feed = feedOn(camera);
    Completions refused;
    feed->start(refused.sink());
    ASSERT_TRUE(camera->pendingAccess);
    std::thread prompt([&] { camera->pendingAccess(false); });
    const auto promptThread = prompt.get_id();
    prompt.join();
    ASSERT_EQ(1u, refused.snapshot().size());
    EXPECT_FALSE(refused.snapshot()[0].live);
    EXPECT_EQ(Feed::deniedText, refused.snapshot()[0].status);
    EXPECT_EQ(promptThread, refused.snapshot()[0].thread);

    Completions granted;
    feed->start(granted.sink());
    camera->pendingAccess(true);
    ASSERT_TRUE(granted.waitCount(1));
    EXPECT_TRUE(granted.snapshot()[0].live);
}

TEST(KelCreatorCameraFeedStart, AGrantArrivingAfterReleaseDoesNothing) {
    auto camera = std::make_shared<ScriptedCamera>();
    camera->status = CameraAuthorization::notDetermined;
    auto feed = feedOn(camera);
    Completions c;
    feed->start(c.sink());
    feed.reset();
    camera->pendingAccess(true);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(c.snapshot().empty());
    EXPECT_EQ(0, camera->configureCalls);
}

TEST(KelCreatorCameraFeedStart, ReleaseWhileAStartIsPendingMakesItDoNothing) {
    auto camera = std::make_shared<ScriptedCamera>();
    std::promise<void> inConfigure, mayFinish;
    auto finish = mayFinish.get_future().share();
    camera->duringConfigure = [&, first = true]() mutable {
        if (!first) return;
        first = false;
        inConfigure.set_value();
        finish.wait_for(10s);
    };
    auto feed = feedOn(camera);
    Completions c;
    feed->start(c.sink());  // runs, and is held inside configure
    ASSERT_EQ(std::future_status::ready, inConfigure.get_future().wait_for(10s));
    feed->start(c.sink());  // waits on the queue behind it
    feed->stop();
    std::thread releaser([&] { feed.reset(); });
    std::this_thread::sleep_for(20ms);
    mayFinish.set_value();
    releaser.join();
    ASSERT_TRUE(c.waitCount(1));
    std::this_thread::sleep_for(50ms);
    const auto got = c.snapshot();
    ASSERT_EQ(1u, got.size());  // the first start finished; the pending one never ran
    EXPECT_TRUE(got[0].live);
    EXPECT_EQ(1, camera->configureCalls);
}

TEST(KelCreatorCameraFeedStart, ReleasingARunningFeedStopsTheCamera) {
    auto camera = std::make_shared<ScriptedCamera>();
    auto feed = feedOn(camera);
    Completions c;
    feed->start(c.sink());
    ASSERT_TRUE(c.waitCount(1));
    feed.reset();  // stops the camera before it returns
    EXPECT_EQ(1, camera->startCalls);
    EXPECT_EQ(1, camera->stopCalls);
}
