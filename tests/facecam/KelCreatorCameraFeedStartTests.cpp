// The feed's start and stop state machine, on a scripted camera.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "KestruneCreatorStudio/capture/KelCreatorCameraFeedV1045.h"
#include "platform/core/Log.h"
#include "tests/facecam/FacecamTestSupport.h"

using namespace FacecamTest;
using Feed = KelCreatorCameraFeedV1045;

namespace {

// What one completion delivered, and the thread that delivered it, since the tests also check
// where an answer comes from.
struct Outcome {
    bool live = false;
    std::string status;
    std::thread::id thread;
};

// Collects start completions.
struct Completions {
    // Guards got, which a completion may fill on the feed's queue while the test thread reads it.
    std::mutex m;
    std::condition_variable cv;
    std::vector<Outcome> got;

    // The returned callback holds a plain pointer to this object, so the object must outlive every
    // callback still to come. Tests that expect an answer therefore wait for it before they leave
    // their scope.
    Feed::StartCompletion sink() {
        // Notified under the lock: a test that saw its count may destroy this at once.
        return [this](bool live, const std::string& status) {
            std::lock_guard<std::mutex> g(m);
            got.push_back({live, status, std::this_thread::get_id()});
            cv.notify_all();
        };
    }
    // Passes on n or more, so a surplus completion goes unnoticed here. A test that needs an exact
    // number checks the size of the snapshot as well.
    bool waitCount(std::size_t n) { return waitFor(m, cv, [&] { return got.size() >= n; }); }
    std::vector<Outcome> snapshot() {
        std::lock_guard<std::mutex> g(m);
        return got;
    }
};

// The test keeps its own reference to the camera, so the call counters can still be read after the
// feed is released.
std::shared_ptr<Feed> feedOn(const std::shared_ptr<ScriptedCamera>& camera) {
    return Feed::create({camera, nullptr, nullptr});
}

}  // namespace

// The dash is spelled as its three UTF-8 bytes, which keeps the check independent of the source
// file's encoding. The blank after \x94 also ends the hex escape, which would otherwise take in
// any hex digits that follow.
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
    // Read only once both completions are in, when no queued start is left that could still change
    // the counts.
    EXPECT_EQ(1, camera->configureCalls);
    EXPECT_EQ(1, camera->startCalls);
}

// Two starts reach the camera but share one configuration, and of the two stops only the first
// does. The last start is queued behind both stops, so its completion shows that they have been
// dealt with.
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
    // One result is used up per configure call: the first start gets false and never reaches the
    // stream, the second gets true. That makes two configure calls but a single stream start.
    camera->configureResults = {false, true};
    auto feed = feedOn(camera);
    Completions c;
    feed->start(c.sink());
    feed->start(c.sink());
    ASSERT_TRUE(c.waitCount(2));
    const auto got = c.snapshot();
    EXPECT_FALSE(got[0].live);
    // The script sets no failure reason here, so the status is the bare fallback text without
    // brackets.
    EXPECT_EQ(Feed::noCameraText, got[0].status);
    EXPECT_TRUE(got[1].live);
    EXPECT_EQ(2, camera->configureCalls);
    EXPECT_EQ(1, camera->startCalls);
}

// A camera that fails to set up or to stream is never reported live: the status is the fallback
// text with the camera's reason, the reason is logged once and kept for the UI, and the next
// start tries again from where it failed.
TEST(KelCreatorCameraFeedStart, CameraFailuresKeepTheirReason) {
    struct Case {
        const char* name;
        // Results handed out in order, one per call. An empty list means that the step succeeds.
        std::deque<bool> configure, stream;
        // The status puts the reason in brackets without its closing full stop. The mapping case
        // has no full stop to drop and is quoted unchanged.
        std::string reason;
        std::string status;
        // Total over both starts: 2 when configure itself failed first, 1 when only the stream
        // did, because the finished configuration is kept.
        int configuresAfterRetry;
    };
    const std::string fallback = Feed::noCameraText;
    const Case cases[] = {
        {"format refused", {false, true}, {}, "The camera /dev/video0 offers 320 x 240 YUYV instead of 640 x 480 BGR24.",
         fallback + " (The camera /dev/video0 offers 320 x 240 YUYV instead of 640 x 480 BGR24)", 2},
        {"no buffers", {false, true}, {}, "The camera /dev/video0 gave no capture buffers: Device or resource busy.",
         fallback + " (The camera /dev/video0 gave no capture buffers: Device or resource busy)", 2},
        {"mapping refused", {false, true}, {}, "Capture buffer 0 of the camera /dev/video0 cannot be mapped: Out of memory",
         fallback + " (Capture buffer 0 of the camera /dev/video0 cannot be mapped: Out of memory)", 2},
        // The configuration stays: only the stream is tried again.
        {"stream start", {}, {false, true}, "The camera /dev/video0 did not start streaming: No space left on device.",
         fallback + " (The camera /dev/video0 did not start streaming: No space left on device)", 1},
        {"no reason given", {false, true}, {}, "", fallback, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = std::make_shared<ScriptedCamera>();
        camera->configureResults = c.configure;
        camera->startResults = c.stream;
        camera->failureReason = c.reason;
        std::mutex logMutex;
        std::vector<std::string> lines;
        // Only errors of the Facecam component are collected, so other log output cannot upset the
        // count of one line below. The sink refers to locals of this loop pass and must be swapped
        // out before they go.
        const auto previous = Log::setSink([&](Log::Level level, std::string_view component, std::string_view message) {
            std::lock_guard<std::mutex> g(logMutex);
            if (level == Log::Level::error && component == "Facecam") lines.emplace_back(message);
        });
        auto feed = feedOn(camera);
        Completions first;
        feed->start(first.sink());
        ASSERT_TRUE(first.waitCount(1));
        EXPECT_FALSE(first.snapshot()[0].live);
        EXPECT_EQ(c.status, first.snapshot()[0].status);
        // Compares just the leading part, full stop included. With an empty reason both sides are
        // empty, so that case rests on the next check.
        EXPECT_EQ(c.reason.empty() ? std::string() : c.reason, feed->lastCameraError().substr(0, c.reason.size()));
        // Even a camera that gives no reason must leave some error text for the UI.
        EXPECT_FALSE(feed->lastCameraError().empty());
        {
            std::lock_guard<std::mutex> g(logMutex);
            ASSERT_EQ(1u, lines.size());
            // Searching for an empty reason succeeds at position 0, so for that case only the
            // number of lines counts.
            EXPECT_NE(std::string::npos, lines[0].find(c.reason));
        }
        Completions second;
        feed->start(second.sink());
        ASSERT_TRUE(second.waitCount(1));
        EXPECT_TRUE(second.snapshot()[0].live);
        EXPECT_EQ(Feed::liveText, second.snapshot()[0].status);
        // A successful start clears the error kept from the failed one.
        EXPECT_EQ("", feed->lastCameraError());
        EXPECT_EQ(c.configuresAfterRetry, camera->configureCalls);
        // With a scripted stream failure both starts got as far as the stream, giving 2. Otherwise
        // the first ended at configure, giving 1.
        EXPECT_EQ(int(c.stream.size() > 0 ? 2 : 1), camera->startCalls);
        // The feed goes before the old sink returns, so whatever it logs while closing still finds
        // the collector in place.
        feed.reset();
        Log::setSink(previous);
    }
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
        // Both states give the restricted text, denied included. The denied text appears only
        // after a refusal at the prompt, as tested below.
        EXPECT_EQ(Feed::restrictedText, c.snapshot()[0].status);
        EXPECT_EQ(std::this_thread::get_id(), c.snapshot()[0].thread);
        EXPECT_EQ(0, camera->configureCalls);
    }

    auto camera = std::make_shared<ScriptedCamera>();
    // With access undecided, start only asks. The camera holds the callback in pendingAccess, and
    // nothing is reported until the test calls it.
    camera->status = CameraAuthorization::notDetermined;
    auto feed = feedOn(camera);
    Completions refused;
    feed->start(refused.sink());
    ASSERT_TRUE(camera->pendingAccess);
    std::thread prompt([&] { camera->pendingAccess(false); });
    // Taken before the join, because a joined thread no longer has an id.
    const auto promptThread = prompt.get_id();
    prompt.join();
    ASSERT_EQ(1u, refused.snapshot().size());
    EXPECT_FALSE(refused.snapshot()[0].live);
    EXPECT_EQ(Feed::deniedText, refused.snapshot()[0].status);
    // A refusal is reported directly on the thread that brings it, so one completion is there as
    // soon as that thread has ended.
    EXPECT_EQ(promptThread, refused.snapshot()[0].thread);

    // The refusal is not final: a new start asks again and gets its own callback. A grant still
    // has to set up the camera, so this answer is waited for.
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
    // Drops the test's only reference while the camera still holds the access callback. That
    // callback must neither keep the feed alive nor touch it once it is gone.
    feed.reset();
    camera->pendingAccess(true);
    // There is no event to wait for when nothing should happen, so this gives wrongly queued work
    // time to show itself.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(c.snapshot().empty());
    EXPECT_EQ(0, camera->configureCalls);
}

TEST(KelCreatorCameraFeedStart, ReleaseWhileAStartIsPendingMakesItDoNothing) {
    auto camera = std::make_shared<ScriptedCamera>();
    std::promise<void> inConfigure, mayFinish;
    auto finish = mayFinish.get_future().share();
    // Only the first configure call signals and blocks; setting the promise a second time would
    // throw. The wait is bounded, so a failing test cannot hang for good.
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
    // Released on a second thread, since the release may block until the held configure returns,
    // and only this thread can let it go.
    std::thread releaser([&] { feed.reset(); });
    // Gives the releaser time to begin the release before configure is allowed to finish.
    std::this_thread::sleep_for(20ms);
    mayFinish.set_value();
    releaser.join();
    ASSERT_TRUE(c.waitCount(1));
    std::this_thread::sleep_for(50ms);
    const auto got = c.snapshot();
    ASSERT_EQ(1u, got.size());  // the first start finished; the pending one never ran
    // The start already under way still reports success, although stop and the release were both
    // asked for in the meantime.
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
    // Read straight after the release with no wait, so a camera stopped only later would fail
    // here.
    EXPECT_EQ(1, camera->startCalls);
    EXPECT_EQ(1, camera->stopCalls);
}
