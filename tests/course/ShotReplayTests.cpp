/*
 * Checks that a shot replay is written as compact JSON with sorted keys and reads back equal to
 * what was written. The cases build on one fixed launch packet, flown over the first course of the
 * catalogue and mostly stamped with a fixed time, so expected values can be exact. Later cases
 * damage a good record, or put something other than a regular file at the path, and tell a
 * decoding error from a reading error. The last ones cover the size limit and a number JSON cannot
 * hold.
 */
#include "DuneloftPro/course/ShotReplayTheatre.h"
#include "platform/json/StrictJson.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/core/FileReader.h"

#include <chrono>
#include <fstream>
#include <regex>

#include "DuneloftPro/course/FairwayCourseTerrain.h"
#include "KestruneLaunchMonitorIO/TourBallFlightPhysics.h"
#include "platform/core/AtomicFile.h"
#include "tests/course/TempFolder.h"

using StrictJson::Value;

namespace {

// The expected ID, name, par and yardage below belong to entry 0, so reordering the catalogue
// breaks those checks.
const ChampionshipCourseBlueprint& pebble() { return FairwayCourseTerrain::championshipCatalog()[0]; }

// SideSpin is left unset on purpose: the encoding test expects an unset figure to be left out of
// the JSON, not written as null or zero.
OpenConnectShotPacket devicePacket() {
    OpenConnectShotPacket p;
    p.DeviceID = "Garmin R10";
    p.Units = "Yards";
    p.ShotNumber = 42;
    p.APIversion = "1";
    OpenConnectBallData ball;
    ball.Speed = 148.5;
    ball.SpinAxis = -3.2;
    ball.TotalSpin = 2750;
    ball.BackSpin = 2700;
    ball.HLA = 1.4;
    ball.VLA = 12.8;
    p.BallData = ball;
    p.ClubData = OpenConnectClubData(104.2, -1.5);
    p.ShotDataOptions = OpenConnectShotOptions(true, true, true, true, false);
    return p;
}

// A real flight over the default hole.
TourShotSimulationResult fly(const OpenConnectShotPacket& packet) {
    FairwayCourseTerrain terrain(pebble());
    // The lambda borrows the local terrain, so it may be used only while simulateShot runs.
    auto query = [&](float x, float z) { return terrain.query(x, z); };
    return TourBallFlightPhysics::simulateShot(packet, "Driver", terrain.teePosition().toArray(), 0.0f, {0.0, 0.0, 1.5},
                                               0.0, 11.5, terrain.pinPosition().toArray(), query);
}

std::chrono::system_clock::time_point at(int64_t unixSeconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds));
}

// The fixed default time makes repeated calls comparable; the flight is simulated anew on each
// call, so equal replays also rely on the simulation giving the same result twice.
DeterministicShotReplay sampleReplay(std::chrono::system_clock::time_point when = at(1772388245)) {
    const OpenConnectShotPacket packet = devicePacket();
    return ShotReplayTheatre::makeReplay(pebble(), "DR", -2.5f, 8.5, 120.0, 11.5, packet, fly(packet), when);
}

// Every object's keys, as they appear in the text, are in byte order.
void expectSortedEverywhere(const Value& v, const std::string& where) {
    // Walks the parsed tree and compares neighbouring keys; `where` grows into a path such as
    // replay.packet.BallData, which names the faulty object in a failure. This proves something
    // only if the parser keeps the order of the text instead of sorting the keys itself.
    if (v.is_object()) {
        std::string previous;
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) {
                EXPECT_LT(previous, it.key()) << "in " << where;
            }
            previous = it.key();
            first = false;
            expectSortedEverywhere(it.value(), where + "." + it.key());
        }
    } else if (v.is_array()) {
        // Array elements keep their own order; only objects inside them are checked.
        for (const Value& e : v) expectSortedEverywhere(e, where + "[]");
    }
}

}  // namespace

TEST(ShotReplay, EncodesCompactWithSortedKeysAtEveryLevel) {
    const DeterministicShotReplay replay = sampleReplay();
    const std::string text = replay.encodeCompact();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find(": "), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("{\"aimDegrees\":-2.5,", 0), 0u) << text.substr(0, 40);

    const Value v = StrictJson::parseOrThrow(text);  // keeps the text's key order
    expectSortedEverywhere(v, "replay");
    EXPECT_EQ(v.begin().key(), "aimDegrees");
    EXPECT_EQ((--v.end()).key(), "yardage");
    EXPECT_LT(text.find("\"courseName\""), text.find("\"formatVersion\""));
    EXPECT_LT(text.find("\"formatVersion\""), text.find("\"packet\""));
    EXPECT_EQ(v["formatVersion"], "KSREPLAY-v1310");
    EXPECT_EQ(v["recordedAtISO"], "2026-03-01T18:04:05Z");
    EXPECT_EQ(v["courseID"], "pebble-cliff-7");
    EXPECT_EQ(v["courseName"], "Pebble Cliff #7");
    EXPECT_EQ(v["par"], 4);
    EXPECT_EQ(v["yardage"], 368);
    EXPECT_EQ(v["clubCode"], "DR");
    EXPECT_EQ(v["altitudeFeet"], 120.0);
    // The message keeps its wire keys, only in sorted order.
    EXPECT_EQ(v["packet"].begin().key(), "APIversion");
    EXPECT_EQ(v["packet"]["BallData"]["BackSpin"], 2700.0);
    EXPECT_FALSE(v["packet"]["BallData"].contains("SideSpin"));
    // Comparing the dumped text checks order and number format together: the constructor takes
    // speed first, yet AngleOfAttack comes first in the output.
    EXPECT_EQ(StrictJson::dumpCompact(v["packet"]["ClubData"]), R"({"AngleOfAttack":-1.5,"Speed":104.2})");
    EXPECT_EQ(OpenConnectShotPacket::fromJson(v["packet"]), devicePacket());

    // The flight is run again and compared without a tolerance, so the doubles must survive being
    // written as text and parsed back bit for bit.
    const TourShotSimulationResult result = fly(devicePacket());
    EXPECT_GT(result.carryYards, 150.0);
    EXPECT_EQ(v["summaryCarryYards"], result.carryYards);
    EXPECT_EQ(v["summaryTotalYards"], result.totalYards);
    EXPECT_EQ(v["summaryApexFeet"], result.apexFeet);
}

TEST(ShotReplay, TwoReplaysOfOneShotDifferOnlyInTheirTime) {
    Value first = StrictJson::parseOrThrow(sampleReplay(at(1772388245)).encodeCompact());
    // The offset is 40 days and 7 seconds: 1 March 18:04:05 becomes 10 April 18:04:12, so both the
    // date and the time of day have to be worked out correctly.
    Value second = StrictJson::parseOrThrow(sampleReplay(at(1772388245 + 3600 * 24 * 40 + 7)).encodeCompact());
    EXPECT_EQ(second["recordedAtISO"], "2026-04-10T18:04:12Z");
    EXPECT_NE(first, second);
    first.erase("recordedAtISO");
    second.erase("recordedAtISO");
    EXPECT_EQ(first, second);

    const OpenConnectShotPacket packet = devicePacket();
    // No time is passed here, so the stamp cannot be known beforehand and only its shape is
    // checked.
    const std::string now = ShotReplayTheatre::encodeCompactReplay(pebble(), "DR", 0.0f, 5.0, 0.0, 11.5, packet, fly(packet));
    const std::string stamp = StrictJson::parseOrThrow(now)["recordedAtISO"];
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << stamp;
}

TEST(ShotReplay, FileRoundTrip) {
    TempFolder folder;
    const auto path = folder.path() / "pebble-cliff-7_Replay.ksreplay.json";
    const DeterministicShotReplay replay = sampleReplay();
    AtomicFile::write(path, replay.encodeCompact());
    EXPECT_EQ(ShotReplayTheatre::decodeReplay(path), replay);

    // The virtual launch monitor's packet, with no club or options, round-trips too.
    const OpenConnectShotPacket canned = TourBallFlightPhysics::samplePacket("7I", 3);
    const DeterministicShotReplay cannedReplay =
        ShotReplayTheatre::makeReplay(pebble(), "7I", 0.1f, 0.0, 0.0, 7.0, canned, fly(canned), at(0));
    // Writing to the same path again also shows that the new replay replaces the old one
    // completely.
    AtomicFile::write(path, cannedReplay.encodeCompact());
    EXPECT_EQ(ShotReplayTheatre::decodeReplay(path), cannedReplay);
    EXPECT_EQ(ShotReplayTheatre::decodeReplay(path).recordedAtISO, "1970-01-01T00:00:00Z");
}

TEST(ShotReplay, DecodingFailures) {
    TempFolder folder;
    const Value good = sampleReplay().toJson();
    // Reuses one file name, so each call overwrites the record of the previous case; decode the
    // returned path before writing again.
    const auto write = [&](const Value& v) { return folder.write("r.ksreplay.json", StrictJson::dumpSorted(v, false)); };

    Value otherVersion = good;
    // The decoder hands back an unknown version as it stands instead of refusing it, so a caller
    // that cares has to compare formatVersion itself.
    otherVersion["formatVersion"] = "KSREPLAY-v9999";
    EXPECT_EQ(ShotReplayTheatre::decodeReplay(write(otherVersion)).formatVersion, "KSREPLAY-v9999");

    // Removes one top-level key at a time from a fresh copy, which shows that none of them is
    // optional or filled with a default. Iterating over `good` stays valid because only the copy
    // changes.
    for (auto it = good.begin(); it != good.end(); ++it) {
        Value v = good;
        v.erase(it.key());
        EXPECT_THROW(ShotReplayTheatre::decodeReplay(write(v)), StrictJson::JsonDecodeError) << "without " << it.key();
    }
    struct Case { const char* label; std::function<void(Value&)> damage; };
    const Case cases[] = {
        {"par as text", [](Value& v) { v["par"] = "4"; }},
        {"fractional yardage", [](Value& v) { v["yardage"] = 368.5; }},
        {"null carry", [](Value& v) { v["summaryCarryYards"] = nullptr; }},
        {"ball data without HLA", [](Value& v) { v["packet"]["BallData"].erase("HLA"); }},
        {"packet not an object", [](Value& v) { v["packet"] = "{}"; }},
        {"shot number as text", [](Value& v) { v["packet"]["ShotNumber"] = "42"; }},
    };
    // Each case damages its own copy. The values are refused rather than converted: "4" does not
    // become 4, and 368.5 is not cut to 368.
    for (const Case& c : cases) {
        Value v = good;
        c.damage(v);
        EXPECT_THROW(ShotReplayTheatre::decodeReplay(write(v)), StrictJson::JsonDecodeError) << c.label;
    }
    // Text that was read but is no replay gives JsonDecodeError; a path that cannot be read as a
    // file gives ReadError, so callers can tell the two apart.
    EXPECT_THROW(ShotReplayTheatre::decodeReplay(folder.write("bad.ksreplay.json", "{\"aimDegrees\":")), StrictJson::JsonDecodeError);
    EXPECT_THROW(ShotReplayTheatre::decodeReplay(folder.write("array.ksreplay.json", "[]")), StrictJson::JsonDecodeError);
    EXPECT_THROW(ShotReplayTheatre::decodeReplay(folder.path() / "missing.ksreplay.json"), FileReader::ReadError);
    EXPECT_THROW(ShotReplayTheatre::decodeReplay(folder.path()), FileReader::ReadError);
    // A FIFO is refused at once instead of waiting for a writer.
    const auto fifo = folder.path() / "pipe.ksreplay.json";
    // This has to be an ASSERT: if the FIFO were not created, the path would be missing and the
    // next check would pass for the wrong reason.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(ShotReplayTheatre::decodeReplay(fifo), FileReader::ReadError);
}

TEST(ShotReplay, FilesAbove16MiBAreRefused) {
    TempFolder folder;
    const std::string record = sampleReplay().encodeCompact();
    // Exactly at the limit (padded with white space) still decodes.
    std::string atLimit = record;
    // The record is far shorter than the limit, so resize only appends spaces, which JSON allows
    // after the closing brace.
    atLimit.resize(ShotReplayTheatre::kMaxReplayFileBytes, ' ');
    const auto limitPath = folder.write("limit.ksreplay.json", atLimit);
    EXPECT_EQ(ShotReplayTheatre::decodeReplay(limitPath), sampleReplay());

    const auto bigPath = folder.path() / "big.ksreplay.json";
    std::filesystem::copy_file(limitPath, bigPath);
    // Appends a single byte, one past the limit. The temporary stream closes at the end of the
    // statement, so the byte is in the file before it is decoded.
    std::ofstream(bigPath, std::ios::app) << ' ';
    // Caught by hand because both the error code and the message are checked; without ADD_FAILURE
    // a call that does not throw would pass unnoticed.
    try {
        ShotReplayTheatre::decodeReplay(bigPath);
        ADD_FAILURE() << "no error";
    } catch (const FileReader::ReadError& e) {
        EXPECT_EQ(e.code(), std::errc::file_too_large);
        EXPECT_NE(std::string(e.what()).find("more than the 16.0 MB allowed here"), std::string::npos) << e.what();
    }
}

TEST(ShotReplay, NonFiniteFiguresCannotBeWritten) {
    DeterministicShotReplay replay = sampleReplay();
    // JSON has no notation for infinity, so encoding must fail rather than write text that no
    // decoder could read back.
    replay.windMPH = std::numeric_limits<double>::infinity();
    EXPECT_THROW(replay.encodeCompact(), StrictJson::JsonEncodeError);
}
