/*
 * Checks the ready-made shots that samplePacket() returns for a club code and a shot number. The
 * code selects one of four fixed rows, the number is copied in unchanged, and the rest of the
 * packet is constant. Later tests encode those packets, decode them again and pass them to
 * launchProblem(), so the samples must also be valid on the wire and as launches.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "KestruneLaunchMonitorIO/TourBallFlightPhysics.h"
#include "platform/json/StrictJson.h"

namespace {

// Rows are filled by position, so the order of these doubles has to match the initialisers below.
struct CannedRow {
    const char* club;
    double speed, spinAxis, totalSpin, backSpin, sideSpin, hla, vla;
    double clubSpeed, angleOfAttack, faceToTarget, path;
};

const CannedRow kDriver{"DR", 168.4, -2.4, 2420, 2410, -102, 1.1, 11.4, 113.2, 2.8, 0.6, 2.1};
const CannedRow kSevenIron{"7I", 122.5, 1.8, 6850, 6840, 215, -0.6, 16.8, 90.4, -4.2, -0.3, -1.4};
const CannedRow kWedge{"PW", 96.2, -0.5, 9200, 9195, -80, 0.2, 24.5, 79.0, -5.4, 0.1, 0.4};
// Doubles as the fallback for codes that match no other row. Its backspin is negative although the
// total spin is positive, so the sign must be carried through.
const CannedRow kPutt{"", 11.8, 0.0, 260, -180, 0.0, 0.2, 1.8, 8.1, 1.2, 0.1, 0.0};

// Returns void because the ASSERT checks leave the function early. They end this helper and not
// the calling test, so the remaining clubs are still checked; the trace names the failing code.
void expectRow(const OpenConnectShotPacket& p, const CannedRow& row, const std::string& code) {
    SCOPED_TRACE("club code \"" + code + "\"");
    EXPECT_EQ(p.DeviceID, "Duneloft Virtual Pro LM");
    EXPECT_EQ(p.Units, "Yards");
    EXPECT_EQ(p.APIversion, "1");
    ASSERT_TRUE(p.BallData);
    EXPECT_EQ(p.BallData->Speed, row.speed);
    EXPECT_EQ(p.BallData->SpinAxis, row.spinAxis);
    EXPECT_EQ(p.BallData->TotalSpin, row.totalSpin);
    EXPECT_EQ(p.BallData->BackSpin, row.backSpin);
    EXPECT_EQ(p.BallData->SideSpin, row.sideSpin);
    EXPECT_EQ(p.BallData->HLA, row.hla);
    EXPECT_EQ(p.BallData->VLA, row.vla);
    EXPECT_FALSE(p.BallData->CarryDistance);
    ASSERT_TRUE(p.ClubData);
    // Compares the whole record, so club values outside these four, such as Lie or Loft, must be
    // absent.
    EXPECT_EQ(*p.ClubData, OpenConnectClubData(row.clubSpeed, row.angleOfAttack, row.faceToTarget, row.path));
    EXPECT_EQ(p.ShotDataOptions, OpenConnectShotOptions(true, true, true, true, false));
}

TEST(VirtualLaunchMonitor, EveryClubGetsItsCannedRow) {
    struct Case {
        std::string code;
        const CannedRow& row;
    };
    // Codes match exactly: lower case or a stray space, as in "dr" or "DR ", yields the putt and
    // not the driver.
    const Case cases[] = {{"DR", kDriver}, {"7I", kSevenIron}, {"PW", kWedge},  {"PT", kPutt},
                          {"dr", kPutt},   {" DR", kPutt},     {"DR ", kPutt},  {"7i", kPutt},
                          {"pw", kPutt},   {"", kPutt},        {"3W", kPutt}};
    for (const Case& c : cases) expectRow(TourBallFlightPhysics::samplePacket(c.code, 5), c.row, c.code);
}

TEST(VirtualLaunchMonitor, CopiesTheShotNumberAndIsPure) {
    // Zero, negatives and both ends of the int64 range must come back without clamping or an
    // offset.
    for (int64_t n : {int64_t{0}, int64_t{-3}, int64_t{1}, INT64_MAX, INT64_MIN}) {
        EXPECT_EQ(TourBallFlightPhysics::samplePacket("DR", n).ShotNumber, n);
    }
    EXPECT_EQ(TourBallFlightPhysics::samplePacket("7I", 9), TourBallFlightPhysics::samplePacket("7I", 9));
    EXPECT_NE(TourBallFlightPhysics::samplePacket("7I", 9), TourBallFlightPhysics::samplePacket("7I", 10));
}

TEST(VirtualLaunchMonitor, EncodesTheKeysADeviceWouldSend) {
    for (const char* club : {"DR", "PT"}) {
        auto json = StrictJson::parseOrThrow(TourBallFlightPhysics::samplePacket(club, 1).encode());
        auto keys = [](const StrictJson::Value& object) {
            std::string out;
            for (auto it = object.begin(); it != object.end(); ++it) out += it.key() + ",";
            return out;
        };
        EXPECT_EQ(keys(json), "DeviceID,Units,ShotNumber,APIversion,BallData,ClubData,ShotDataOptions,");
        EXPECT_EQ(keys(json["BallData"]), "Speed,SpinAxis,TotalSpin,BackSpin,SideSpin,HLA,VLA,");
        EXPECT_EQ(keys(json["ClubData"]), "Speed,AngleOfAttack,FaceToTarget,Path,");
        EXPECT_EQ(keys(json["ShotDataOptions"]),
                  "ContainsBallData,ContainsClubData,LaunchMonitorIsReady,LaunchMonitorBallDetected,IsHeartBeat,");
        EXPECT_EQ(json["ShotDataOptions"]["IsHeartBeat"], false);
        // Decodes a second printing made from the parsed value, so equality does not hang on the
        // encoder's exact text.
        auto back = OpenConnectShotPacket::decode(json.dump());
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, TourBallFlightPhysics::samplePacket(club, 1));
        EXPECT_FALSE(back->isHeartBeat());
    }
}

TEST(VirtualLaunchMonitor, CannedShotsAreRealShots) {
    for (const char* club : {"DR", "7I", "PW", "PT"}) {
        // An empty optional means that no problem was found; the slow putt has to pass as well as
        // the full shots.
        EXPECT_EQ(TourBallFlightPhysics::launchProblem(TourBallFlightPhysics::samplePacket(club, 1)), std::nullopt)
            << club;
    }
}

}  // namespace
