/*
 * Covers the path of a launch monitor shot, from a TCP message through the server and the main
 * queue to the players, banner and engine. The server answers from outside the queue, and its
 * effects on the view model appear only when the test drains that queue, so tests wait for a
 * condition before they read state. Other tests call the view model directly to check shot
 * numbering, refusal of impossible figures and naming rules. Starting, pausing, a port conflict
 * and destruction with work still queued are covered too.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "KestruneLaunchMonitorIO/OpenConnectTCPServer.h"
#include "KestruneLaunchMonitorIO/TourBallFlightPhysics.h"
#include "../server/OpenConnectTestSupport.h"
#include "ShellTestSupport.h"

namespace {

class FairwayViewModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = makeTestEngine();
        // Port 0 lets the system pick a free port, so tests read the real one from
        // openConnectPort.
        vm = FairwayViewModel::create(engine, true, 0, &queue);
    }
    void TearDown() override {
        // One test destroys the view model itself, which leaves this pointer empty.
        if (vm) vm->shutdown();
    }
    MainQueue queue;
    std::shared_ptr<FairwayRenderEngine> engine;
    std::shared_ptr<FairwayViewModel> vm;
};

// Starts from a complete driver sample, so only the device name and the speed under test differ
// from a playable shot.
OpenConnectShotPacket deviceShot(int64_t number, double speedMPH) {
    OpenConnectShotPacket p = TourBallFlightPhysics::samplePacket("DR", number);
    p.DeviceID = "Garmin R10 Bridge";
    p.BallData->Speed = speedMPH;
    return p;
}

}  // namespace

TEST_F(FairwayViewModelTest, StartsListeningAndReportsTheServersOwnTextLater) {
    ASSERT_TRUE(vm->openConnectActive);
    ASSERT_NE(vm->openConnectPort, 0);
    const std::string port = std::to_string(vm->openConnectPort);
    // This text is set during creation; the server's own wording replaces it once the queue is
    // drained.
    EXPECT_EQ(vm->openConnectStatus, "Listening TCP :" + port + " (Open Connect v1)");
    EXPECT_TRUE(drainUntil(queue, [&] { return vm->openConnectStatus == "Open Connect TCP listening on port " + port; }));
}

TEST_F(FairwayViewModelTest, PauseAndResumeTexts) {
    // The start-up message must be taken off the queue first, or it could arrive after the pause
    // and overwrite the paused text.
    drainUntil(queue, [&] { return vm->openConnectStatus.rfind("Open Connect TCP listening", 0) == 0; });
    const uint16_t port = vm->openConnectPort;
    vm->toggleOpenConnectServer(false);
    EXPECT_FALSE(vm->openConnectActive);
    EXPECT_EQ(vm->openConnectStatus, "Launch Monitor Server Paused");
    EXPECT_TRUE(drainUntil(queue, [&] { return vm->openConnectStatus == "Open Connect stopped"; }));
    EXPECT_EQ(vm->openConnectPort, port);
    vm->toggleOpenConnectServer(true);
    EXPECT_TRUE(vm->openConnectActive);
    // The port is read again after resuming, so the test does not rely on getting the same one
    // back.
    const std::string resumed = std::to_string(vm->openConnectPort);
    EXPECT_EQ(vm->openConnectStatus, "Listening TCP :" + resumed + " (Open Connect v1)");
    EXPECT_TRUE(drainUntil(queue, [&] { return vm->openConnectStatus == "Open Connect TCP listening on port " + resumed; }));
}

TEST(FairwayViewModelListener, APortAlreadyTakenIsShownAsNotListening) {
    // Another program holds the port: the listener fails, and the switch must say so.
    int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(blocker, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // The port in the address is 0, so the system assigns one at bind and getsockname below
    // reports which.
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len);
    const uint16_t taken = ntohs(addr.sin_port);

    MainQueue queue;
    auto vm = FairwayViewModel::create(makeTestEngine(), true, taken, &queue);
    // The failure shows in the switch at once, before any queued message; the detailed reason
    // arrives later through the queue.
    EXPECT_FALSE(vm->openConnectActive);
    EXPECT_NE(vm->openConnectStatus.rfind("Listening TCP", 0), 0u) << vm->openConnectStatus;
    EXPECT_TRUE(drainUntil(queue, [&] { return vm->openConnectStatus.rfind("Open Connect listener failed: ", 0) == 0; }))
        << vm->openConnectStatus;
    EXPECT_NE(vm->openConnectStatus.find("in use"), std::string::npos) << vm->openConnectStatus;
    EXPECT_FALSE(vm->openConnectActive);

    // Once the port is free, starting again listens for real.
    ::close(blocker);
    vm->toggleOpenConnectServer(true);
    EXPECT_TRUE(vm->openConnectActive);
    EXPECT_TRUE(drainUntil(queue, [&] { return vm->openConnectStatus == "Open Connect TCP listening on port " + std::to_string(taken); }));
    // Checked again after draining, because a late failure message would have switched it off.
    EXPECT_TRUE(vm->openConnectActive);
    vm->shutdown();
}

TEST_F(FairwayViewModelTest, ShotOverTcpPlaysOntoTheCourse) {
    vm->selectedClub = "7I";
    // Run after the club changes, so that the reply and the simulation both use the 7-iron
    // although the packet was built from a driver sample.
    vm->syncEngineSettings();
    auto reply = OpenConnectTCPServer::sendShotPacket(deviceShot(7, 150.0), "127.0.0.1", vm->openConnectPort);
    // The reply arrives before the queue is drained, so the server does not wait for the shot to
    // be played.
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Code, 200);
    EXPECT_EQ(reply->Player.Club, "7I");
    ASSERT_TRUE(drainUntil(queue, [&] { return vm->lastShot.has_value(); }));

    const TourShotSimulationResult& shot = *vm->lastShot;
    EXPECT_EQ(shot.clubName, "7-Iron");
    EXPECT_EQ(vm->lastPacket->DeviceID, "Garmin R10 Bridge");
    ASSERT_FALSE(shot.trajectoryPointsMeters.empty());
    const auto& end = shot.trajectoryPointsMeters.back();
    const GaragePlayerState& p1 = vm->players[0];
    EXPECT_EQ(p1.strokes, 1);
    EXPECT_EQ(vm->players[1].strokes, 0);
    // A ball in water does not stay where its path ended, so the end point is compared only for
    // other lies.
    if (shot.landingLie != GolfSurfaceLie::water) {
        EXPECT_EQ(p1.currentPositionMeters, end);
    }
    const ChampionshipCourseBlueprint& hole = vm->activeCourse();
    const float dx = end[0] - hole.greenCenterX, dz = end[2] - hole.greenCenterZ;
    // Metres become yards and are rounded to a tenth: 100 m gives 109.361, then 1093.61, then
    // 1094, then 109.4. A holed shot counts as exactly 0.
    const double expected = shot.holedOut ? 0.0 : std::round(std::hypot(double(dx), double(dz)) * 1.09361 * 10.0) / 10.0;
    EXPECT_DOUBLE_EQ(p1.distanceToPinYards, expected);

    char banner[200];
    std::snprintf(banner, sizeof banner, "7-Iron \xC2\xB7 %.1f yd carry / %.1f yd total (%s)", shot.carryYards, shot.totalYards,
                  std::string(shot.landingLie.rawValue()).c_str());
    EXPECT_EQ(vm->statusBanner, std::string(banner));
    std::lock_guard<std::mutex> guard(engine->lock);
    EXPECT_EQ(engine->activeShotPoints, shot.trajectoryPointsMeters);
    // Progress 0 means that the new path is loaded and its animation has yet to advance.
    EXPECT_FLOAT_EQ(engine->ballAnimProgress, 0.0f);
}

TEST_F(FairwayViewModelTest, StatusMessagesPlayNothingAndRefusedMessagesAreShown) {
    octest::RawPeer peer;
    ASSERT_TRUE(peer.connect(vm->openConnectPort));
    // A ball-status change as GC2 clients send it, then a shot whose spin axis JavaScript wrote as NaN.
    ASSERT_TRUE(peer.write(
        R"({"DeviceID":"GC2","Units":"Yards","ShotNumber":0,"APIversion":"1",)"
        R"("BallData":{"Speed":0,"SpinAxis":0,"TotalSpin":0,"HLA":0,"VLA":0},)"
        R"("ShotDataOptions":{"ContainsBallData":false,"ContainsClubData":false,"IsHeartBeat":false}})"
        R"({"DeviceID":"JS Bridge","ShotNumber":1,"APIversion":"1",)"
        R"("BallData":{"Speed":150,"SpinAxis":null,"TotalSpin":3000,"HLA":0,"VLA":12}})"));
    // Both objects go out in one write with nothing between them, so the server has to find where
    // each ends by itself.
    EXPECT_EQ(peer.readValues(1).size(), 1u);
    ASSERT_TRUE(drainUntil(queue, [&] { return vm->statusBanner.has_value(); }));
    EXPECT_EQ(*vm->statusBanner, "Open Connect message refused: BallData.SpinAxis: required key is null (JS Bridge)");
    EXPECT_EQ(vm->players[0].strokes, 0);
    EXPECT_FALSE(vm->lastShot);
}

TEST_F(FairwayViewModelTest, TwoVirtualShotsCarryRunningShotNumbers) {
    vm->hitVirtualTourShot();
    EXPECT_EQ(vm->lastPacket->ShotNumber, 1);
    const auto firstEnd = vm->players[0].currentPositionMeters;
    vm->hitVirtualTourShot(std::string("PW"));
    EXPECT_EQ(vm->lastPacket->ShotNumber, 2);
    // A club passed with the shot also becomes the selected club, not just the club for that
    // stroke.
    EXPECT_EQ(vm->selectedClub, "PW");
    EXPECT_EQ(vm->lastShot->clubName, "Pitching Wedge");
    EXPECT_EQ(vm->players[0].strokes, 2);
    EXPECT_NE(vm->players[0].currentPositionMeters, firstEnd);
}

TEST_F(FairwayViewModelTest, AbsurdLaunchFiguresAreRefusedWithoutChangingPlay) {
    vm->hitVirtualTourShot();
    const auto before = vm->players[0];
    const auto shotBefore = vm->lastShot->carryYards;
    // One speed below the range, one far above it, and two that are not finite. NaN fails every
    // comparison, so a plain check against limits can let it through.
    for (double speed : {-5.0, 1e9, std::nan(""), double(INFINITY)}) {
        vm->processLaunchMonitorPacket(deviceShot(9, speed));
        ASSERT_TRUE(vm->statusBanner);
        EXPECT_EQ(vm->statusBanner->rfind("Shot refused: ", 0), 0u) << *vm->statusBanner;
        EXPECT_EQ(vm->players[0].strokes, before.strokes);
        EXPECT_EQ(vm->players[0].currentPositionMeters, before.currentPositionMeters);
        EXPECT_EQ(vm->lastShot->carryYards, shotBefore);
        // The refused packet is number 9; still seeing 1 shows that it was rejected before being
        // stored.
        EXPECT_EQ(vm->lastPacket->ShotNumber, 1);
    }
}

TEST_F(FairwayViewModelTest, LateServerCallbackAfterTheViewModelIsGoneDoesNothing) {
    // Let the start-up status arrive first, so the only task queued later is the shot's.
    ASSERT_TRUE(drainUntil(queue, [&] { return vm->openConnectStatus.rfind("Open Connect TCP listening", 0) == 0; }));
    ASSERT_EQ(queue.pending(), 0u);
    auto reply = OpenConnectTCPServer::sendShotPacket(deviceShot(3, 140.0), "127.0.0.1", vm->openConnectPort);
    ASSERT_TRUE(reply);
    // The shot's task is queued; the view model goes before the queue runs it.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (queue.pending() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(queue.pending(), 1u);
    std::weak_ptr<FairwayViewModel> weak = vm;
    vm->shutdown();
    vm.reset();
    // Expiry here proves that the queued task holds no owning reference; with one, the view model
    // would live on until the drain.
    EXPECT_TRUE(weak.expired());
    queue.drain();
    std::lock_guard<std::mutex> guard(engine->lock);
    EXPECT_TRUE(engine->activeShotPoints.empty());
}

TEST(FairwayViewModelRules, ClubNamesAndAim) {
    struct Case { const char* code; const char* name; };
    // Codes are case sensitive, and any code without a match, the empty one included, falls back
    // to the putter.
    for (const Case& c : {Case{"DR", "Driver"}, Case{"7I", "7-Iron"}, Case{"PW", "Pitching Wedge"}, Case{"PT", "Putter"},
                          Case{"dr", "Putter"}, Case{"", "Putter"}}) {
        EXPECT_EQ(FairwayViewModel::clubDisplayName(c.code), c.name) << c.code;
    }
    // The expected value is one float step below the nearest float to pi / 2, which the next line
    // rules out. A more exact conversion factor would therefore fail here.
    EXPECT_EQ(FairwayViewModel::aimRadians(90.0f), 1.5707962513f);
    EXPECT_NE(FairwayViewModel::aimRadians(90.0f), static_cast<float>(M_PI / 2));
    EXPECT_EQ(FairwayViewModel::aimRadians(0.0f), 0.0f);
}
