#include "DuneloftPro/course/ShotReplayTheatre.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/json/StrictJson.h"

namespace ShotReplayTheatre {
namespace {

[[noreturn]] void readError(const std::filesystem::path& location, std::error_code ec) {
    throw std::filesystem::filesystem_error("Cannot read the replay file", location, ec);
}

[[noreturn]] void tooLarge(const std::filesystem::path& location) {
    throw std::filesystem::filesystem_error("The replay file is larger than 16 MiB", location,
                                            std::make_error_code(std::errc::file_too_large));
}

// The whole file, refusing one above the size limit before reading it (and if it grows meanwhile).
std::string readBounded(const std::filesystem::path& location) {
    const int fd = ::open(location.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) readError(location, std::error_code(errno, std::generic_category()));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : errno ? errno : EINVAL;
        ::close(fd);
        readError(location, std::error_code(err, std::generic_category()));
    }
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxReplayFileBytes) {
        ::close(fd);
        tooLarge(location);
    }
    std::string bytes(static_cast<size_t>(st.st_size) + 1, '\0');
    size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (bytes.size() > kMaxReplayFileBytes) {
                ::close(fd);
                tooLarge(location);
            }
            bytes.resize(std::min<size_t>(bytes.size() * 2, kMaxReplayFileBytes + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            readError(location, std::error_code(err, std::generic_category()));
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done > kMaxReplayFileBytes) tooLarge(location);
    bytes.resize(done);
    return bytes;
}

}  // namespace

std::string isoTimestamp(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    char text[32];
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
    replay.summaryCarryYards = result.carryYards;
    replay.summaryTotalYards = result.totalYards;
    replay.summaryApexFeet = result.apexFeet;
    return replay;
}

std::string encodeCompactReplay(const ChampionshipCourseBlueprint& course, const std::string& clubCode, float aimDegrees,
                                double windMPH, double altitudeFeet, double stimpSpeed, const OpenConnectShotPacket& packet,
                                const TourShotSimulationResult& result) {
    return makeReplay(course, clubCode, aimDegrees, windMPH, altitudeFeet, stimpSpeed, packet, result,
                      std::chrono::system_clock::now())
        .encodeCompact();
}

DeterministicShotReplay decodeReplay(const std::filesystem::path& location) {
    const std::string bytes = readBounded(location);
    return DeterministicShotReplay::fromJson(StrictJson::parseOrThrow(bytes));
}

}  // namespace ShotReplayTheatre
