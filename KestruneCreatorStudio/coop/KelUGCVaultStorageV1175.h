#pragma once
// The local vault of raid maps: one pretty-printed, key-sorted JSON file per map, named after the
// map's id, directly inside one folder. Stateless; safe from any thread for distinct folders.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCreatorStudio/coop/KelUGCRaidMapRecordV1175.h"

namespace KelUGCVaultStorageV1175 {

// The cloud record type of a published map.
inline constexpr const char* recordType = "KelUGCStageBlueprint";

// Vault files larger than this are neither written nor read.
inline constexpr size_t maxMapFileBytes = 4u << 20;

// "KestruneKel/UGCBlueprints" in the user's data folder (the temporary folder when there is
// none); computed on every call, never created here.
std::filesystem::path localVaultDirectory();

// Writes the map's file atomically (replacing one of the same id) into `directory`, else the
// default folder, creating the folder as needed; returns the file's path. An id that is not a
// plain file name, and a map whose file would exceed maxMapFileBytes, are refused with
// DomainError; folder and write failures throw the system's error.
// Nothing is written when it throws.
std::filesystem::path saveLocally(const KelUGCRaidMapRecordV1175& map,
                                  const std::optional<std::filesystem::path>& directory = std::nullopt);

// saveLocally() in two steps, for a caller that writes on another thread: prepareSave() checks the
// id and the size and encodes (throws DomainError or StrictJson::JsonEncodeError, writes nothing);
// writePrepared() makes the folder and writes the file atomically (throws the system's error).
struct PreparedSave {
    std::filesystem::path folder;
    std::filesystem::path target;
    std::string bytes;
};
PreparedSave prepareSave(const KelUGCRaidMapRecordV1175& map,
                         const std::optional<std::filesystem::path>& directory = std::nullopt);
std::filesystem::path writePrepared(const PreparedSave& save);

// Every map of the folder, newest `createdISO` first (ties keep the listing's order). Never fails:
// a missing folder gives an empty list; files that cannot be read or decoded are left out.
std::vector<KelUGCRaidMapRecordV1175> loadLocalVault(
    const std::optional<std::filesystem::path>& directory = std::nullopt);

// The three built-in maps, dated now.
std::vector<KelUGCRaidMapRecordV1175> flagshipRaidPacks();

struct RoundTripResult {
    bool ok = false;
    int64_t byteSize = 0;
    int64_t propCount = 0;
};

// Saves the first flagship into `tempDirectory`, reads it back and checks it; (false, 0, 0) on any failure.
RoundTripResult verifyPublishAndReloadRoundTrip(const std::filesystem::path& tempDirectory);

// "2026-01-31T18:05:09Z" for a point in time, whatever the locale or time zone.
std::string isoTimestampUTC(std::chrono::system_clock::time_point time);

}  // namespace KelUGCVaultStorageV1175
