/*
 * Builds the record of one simulated shot, turns it into replay text and reads such a record back
 * from disk. Encoding goes through makeReplay and adds the current time; decoding goes from
 * bounded bytes to parsed JSON to the typed record. Neither direction keeps state between calls,
 * and nothing here writes a file: the caller gets the text.
 */
#include "DuneloftPro/course/ShotReplayTheatre.h"

#include <ctime>
#include <system_error>

#include "platform/core/FileReader.h"
#include "platform/json/StrictJson.h"

namespace ShotReplayTheatre {
namespace {

// The whole file, refusing one above the size limit before reading it (and if it grows meanwhile).
std::string readBounded(const std::filesystem::path& location) { return FileReader::read(location, kMaxReplayFileBytes); }

}  // namespace

std::string isoTimestamp(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc {};
    // gmtime_r fills the local struct, so concurrent calls don't share the static buffer gmtime
    // would use.
    gmtime_r(&seconds, &utc);
    char text[32];
    // The usual text is 20 characters plus the terminator, well inside 32. strftime returns the
    // length without the terminator, or 0 if the text did not fit, which would give an empty
    // string.
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, n);
}

DeterministicShotReplay makeReplay(const ChampionshipCourseBlueprint& course, const std::string& clubCode, float aimDegrees,
                                   double windMPH, double altitudeFeet, double stimpSpeed, const OpenConnectShotPacket& packet,
                                   const TourShotSimulationResult& result, std::chrono::system_clock::time_point recordedAt) {
    DeterministicShotReplay replay;
    replay.recordedAtISO = isoTimestamp(recordedAt);
    replay.courseID = course.id;
    replay.courseName = course.name;
    replay.par = course.par;
    replay.yardage = course.yardage;
    replay.clubCode = clubCode;
    replay.aimDegrees = aimDegrees;
    replay.windMPH = windMPH;
    replay.altitudeFeet = altitudeFeet;
    replay.stimpSpeed = stimpSpeed;
    replay.packet = packet;
    // Only these three figures of the result are kept, beside the whole launch packet.
    replay.summaryCarryYards = result.carryYards;
    replay.summaryTotalYards = result.totalYards;
    replay.summaryApexFeet = result.apexFeet;
    return replay;
}

std::string encodeCompactReplay(const ChampionshipCourseBlueprint& course, const std::string& clubCode, float aimDegrees,
                                double windMPH, double altitudeFeet, double stimpSpeed, const OpenConnectShotPacket& packet,
                                const TourShotSimulationResult& result) {
    // The clock is read here and not in makeReplay, so a caller that needs repeatable output can
    // pass a fixed time there.
    return makeReplay(course, clubCode, aimDegrees, windMPH, altitudeFeet, stimpSpeed, packet, result,
                      std::chrono::system_clock::now())
        .encodeCompact();
}

DeterministicShotReplay decodeReplay(const std::filesystem::path& location) {
    const std::string bytes = readBounded(location);
    return DeterministicShotReplay::fromJson(StrictJson::parseOrThrow(bytes));
}

}  // namespace ShotReplayTheatre
