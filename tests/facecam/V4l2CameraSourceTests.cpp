// The V4L2 camera on what this machine has: no camera, and nodes that are not cameras.
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>
#include <unistd.h>

#include "KestruneCreatorStudio/capture/KelCreatorCameraFeedV1045.h"
#include "platform/camera/V4l2CameraSource.h"
#include "tests/course/TempFolder.h"

namespace fs = std::filesystem;

TEST(V4l2CameraSource, FindsNoCameraWhereThereIsNone) {
    TempFolder empty;
    TempFolder files;
    // These entries carry the names of video nodes but are a text file, an empty file and a
    // folder, so a match by name alone must not count as a camera.
    std::ofstream(files.path() / "video0") << "not a device";
    std::ofstream(files.path() / "video1") << "";
    fs::create_directory(files.path() / "video2");
    for (const fs::path& folder : {empty.path(), files.path()}) {
        SCOPED_TRACE(folder.string());
        V4l2CameraSource camera(folder);
        // A missing camera is not a matter of permission: access reads as authorized, and
        // configure is what reports the absence.
        EXPECT_EQ(CameraAuthorization::authorized, camera.authorizationStatus());
        EXPECT_FALSE(camera.configure());
        EXPECT_FALSE(camera.device());
        EXPECT_EQ("No video capture device at " + (folder / "video*").string() + ".", camera.lastError());
        EXPECT_FALSE(camera.startRunning());  // unconfigured: nothing to start, nothing to stop
        // The failed start replaces the earlier message with its own.
        EXPECT_NE(std::string::npos, camera.lastError().find("not configured"));
        camera.stopRunning();
    }
}

// Both nodes are real character devices, so being a device is not enough to pass. With a fixed
// node the message names that node instead of the video* pattern.
TEST(V4l2CameraSource, RefusesDevicesThatAreNotVideoCapture) {
    for (const char* node : {"/dev/null", "/dev/zero"}) {
        SCOPED_TRACE(node);
        auto camera = V4l2CameraSource::forDevice(node);
        EXPECT_FALSE(camera->configure());
        EXPECT_EQ("No video capture device at " + std::string(node) + ".", camera->lastError());
        bool answered = false, granted = false;
        // The answer must come before requestAccess returns, as the flags are read straight
        // afterwards. Access is granted even though the node is no camera.
        camera->requestAccess([&](bool g) { answered = true, granted = g; });
        EXPECT_TRUE(answered);
        EXPECT_TRUE(granted);
    }
}

TEST(V4l2CameraSource, AFeedWithoutACameraFallsBackToTheStudioPreview) {
    TempFolder empty;
    auto feed = KelCreatorCameraFeedV1045::create({std::make_shared<V4l2CameraSource>(empty.path()), nullptr, nullptr});
    // Can be set only once, so the feed must answer this start exactly once. The future may be
    // fetched after the start, because the promise keeps a result that arrives early.
    std::promise<std::pair<bool, std::string>> result;
    feed->start([&](bool live, const std::string& status) { result.set_value({live, status}); });
    auto future = result.get_future();
    ASSERT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(10)));
    const auto [live, status] = future.get();
    EXPECT_FALSE(live);
    // The status quotes the camera's message in brackets without its full stop, while
    // lastCameraError below keeps the message whole.
    EXPECT_EQ(std::string(KelCreatorCameraFeedV1045::noCameraText) + " (No video capture device at " +
                  (empty.path() / "video*").string() + ")",
              status);
    EXPECT_EQ("No video capture device at " + (empty.path() / "video*").string() + ".", feed->lastCameraError());
}

TEST(V4l2CameraSource, ANodeWeMayNotOpenMeansAccessIsDenied) {
    // Root passes the permission check on these nodes, so the denied state could not be produced.
    if (::geteuid() == 0) GTEST_SKIP() << "root opens every node";
    // A character device nobody may open: a copy of /dev/null's node cannot be made without
    // root, so the test uses a node the system already keeps closed to users, if any.
    for (const char* node : {"/dev/mem", "/dev/kmsg", "/dev/port"}) {
        // The order matters: errno is meaningful only right after access has failed. EACCES picks
        // out a refusal by permissions from other failures.
        if (fs::exists(node) && ::access(node, R_OK | W_OK) != 0 && errno == EACCES) {
            auto camera = V4l2CameraSource::forDevice(node);
            EXPECT_EQ(CameraAuthorization::denied, camera->authorizationStatus());
            EXPECT_FALSE(camera->configure());
            return;
        }
    }
    // Reached when each listed node is absent or not refused by permissions; the test then counts
    // as skipped, not passed.
    GTEST_SKIP() << "no closed character device to try";
}
