#pragma once
// Writes and reads shot replay records.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "DuneloftPro/course/ChampionshipCourseBlueprint.h"
#include "DuneloftPro/course/DeterministicShotReplay.h"
#include "KestruneLaunchMonitorIO/OpenConnectShotPacket.h"
#include "KestruneLaunchMonitorIO/TourShotSimulationResult.h"

namespace ShotReplayTheatre {

// Replay files larger than this are refused before they are read.
inline constexpr std::uintmax_t kMaxReplayFileBytes = 16u * 1024u * 1024u;

// The record of one shot, stamped with `recordedAt`.
DeterministicShotReplay makeReplay(const ChampionshipCourseBlueprint& course, const std::string& clubCode, float aimDegrees,
                                   double windMPH, double altitudeFeet, double stimpSpeed, const OpenConnectShotPacket& packet,
                                   const TourShotSimulationResult& result, std::chrono::system_clock::time_point recordedAt);

// The replay file bytes of one shot recorded now: compact JSON, keys sorted at every level.
// Throws StrictJson::JsonEncodeError for a non-finite figure (the caller then writes nothing).
std::string encodeCompactReplay(const ChampionshipCourseBlueprint& course, const std::string& clubCode, float aimDegrees,
                                double windMPH, double altitudeFeet, double stimpSpeed, const OpenConnectShotPacket& packet,
                                const TourShotSimulationResult& result);

// Reads and decodes the replay file at `location`. Throws FileReader::ReadError when it cannot
// be read (not a regular file, say) or is larger than kMaxReplayFileBytes, StrictJson::JsonDecodeError when it
// is not a replay record.
DeterministicShotReplay decodeReplay(const std::filesystem::path& location);

// ISO 8601 internet date-time in UTC with whole seconds, e.g. "2026-03-01T18:04:05Z".
std::string isoTimestamp(std::chrono::system_clock::time_point time);

}  // namespace ShotReplayTheatre
