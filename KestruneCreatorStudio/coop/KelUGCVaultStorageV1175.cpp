/*
 * Stores raid maps as JSON files in one folder and lists them back. A save checks the id, encodes,
 * checks the size and only then writes, so a refused map never touches an existing file. Loading
 * runs the other way: it lists the folder, reads and decodes files on a few threads, then sorts by
 * creation time. Both directions share one size limit, and the round-trip check at the end runs a
 * built-in map through the two of them.
 */
#include "KestruneCreatorStudio/coop/KelUGCVaultStorageV1175.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/core/AtomicFile.h"
#include "platform/core/DomainError.h"
#include "platform/core/FileReader.h"
#include "platform/core/Log.h"
#include "platform/core/ThreadStarter.h"
#include "platform/folders/UserFolders.h"
#include "platform/json/StrictJson.h"

namespace fs = std::filesystem;

namespace KelUGCVaultStorageV1175 {

namespace {

// Longest file name the usual Linux file systems allow, in bytes.
constexpr size_t maxFileNameBytes = 255;

// The id becomes the file name, so a slash would point into another folder and a NUL would cut the
// name short in system calls. An empty id would give ".json", which has no extension by
// std::filesystem's rules, so the loader would pass over it. The 5 is the length of ".json": an id
// may take up to 250 bytes.
bool isPlainFileName(const std::string& id) {
    if (id.empty() || id == "." || id == "..") return false;
    if (id.find('/') != std::string::npos || id.find('\0') != std::string::npos) return false;
    return id.size() + 5 <= maxFileNameBytes;
}

// Skipped files are left out of the list without a word to the caller; the log keeps why, a
// few lines at a time, so a folder of strange files cannot flood it.
Log::RateLimit& skippedFiles() {
    // Read failures and decode failures go through this one limiter, so they share its allowance.
    static Log::RateLimit limit(5, std::chrono::seconds(10));
    return limit;
}

// The whole file when it is a regular file within the vault's limit.
std::optional<std::string> readMapFile(const fs::path& path) {
    std::error_code ec;
    std::string bytes = FileReader::readWholeFile(path, maxMapFileBytes, ec);
    if (ec) {
        skippedFiles().write(Log::Level::info, "RaidMaps", "Vault file " + path.filename().string() +
                                                               " left out: " + ec.message());
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

fs::path localVaultDirectory() { return UserFolders::dataFolder() / "KestruneKel" / "UGCBlueprints"; }

PreparedSave prepareSave(const KelUGCRaidMapRecordV1175& map, const std::optional<fs::path>& directory) {
    PreparedSave save;
    save.folder = directory ? *directory : localVaultDirectory();
    // Checked before encoding, so a bad id is refused without the cost of building the JSON.
    if (!isPlainFileName(map.id))
        throw DomainError("KestruneKel", 1, "The raid map's id cannot be used as a file name in the vault.");
    save.bytes = StrictJson::dumpSorted(map.toJson(), true);
    // The loader's limit, checked here, so that no map is saved that would then vanish from the list.
    if (save.bytes.size() > maxMapFileBytes)
        throw DomainError("KestruneKel", 2,
                          "The raid map is too large to save: its file would take " + std::to_string(save.bytes.size()) +
                              " bytes, and the vault holds maps of at most " + std::to_string(maxMapFileBytes) +
                              " bytes (" + std::to_string(maxMapFileBytes >> 20) + " MiB).");
    // The suffix is appended as text, not set as a path extension, so an id with a dot keeps all
    // of itself: "a.b" becomes "a.b.json".
    save.target = save.folder / (map.id + ".json");
    return save;
}

fs::path writePrepared(const PreparedSave& save) {
    // Made here as well, since a caller may run this step much later than prepareSave(), which
    // creates nothing. An existing folder is no error.
    fs::create_directories(save.folder);
    AtomicFile::write(save.target, save.bytes);
    return save.target;
}

fs::path saveLocally(const KelUGCRaidMapRecordV1175& map, const std::optional<fs::path>& directory) {
    const fs::path folder = directory ? *directory : localVaultDirectory();
    // Creating the folder first means that a folder failure is reported ahead of any refusal of
    // the map itself. The resolved folder is then passed on, so the default is looked up once.
    fs::create_directories(folder);
    return writePrepared(prepareSave(map, folder));
}

std::vector<KelUGCRaidMapRecordV1175> loadLocalVault(const std::optional<fs::path>& directory) {
    const fs::path folder = directory ? *directory : localVaultDirectory();
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that is missing or cannot be opened counts as an empty vault.
    if (ec) return {};
    // A failed increment ends the listing, and the files found up to then are still loaded.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        // The comparison is case-sensitive, so "x.JSON" is not listed.
        if (it->path().extension() == ".json") files.push_back(it->path());
    }

    // Decoding dominates (tens of microseconds a map), so a large vault is shared out among a
    // few threads; each fills its own slots, which keeps the listing's order for the sort.
    std::vector<std::optional<KelUGCRaidMapRecordV1175>> slots(files.size());
    // Handles the half-open range [first, last). The slots were sized beforehand and ranges do not
    // overlap, so threads write to separate elements and need no lock. A slot left empty marks a
    // file that is left out.
    const auto decodeRange = [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            const auto bytes = readMapFile(files[i]);
            if (!bytes) continue;
            slots[i] = KelUGCRaidMapRecordV1175::decode(*bytes);
            if (!slots[i])
                skippedFiles().write(Log::Level::info, "RaidMaps",
                                     "Vault file " + files[i].filename().string() + " left out: not a raid map");
        }
    };
    constexpr size_t filesPerThread = 256;
    // Below 512 files everything stays on the calling thread; 1000 files give 1000 / 256 = 3
    // workers if the machine has that many. The inner clamp caps the count at 8 and turns a
    // hardware_concurrency() of 0, meaning unknown, into 1.
    const size_t workers = std::clamp<size_t>(files.size() / filesPerThread, 1,
                                              std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8));
    std::vector<std::thread> threads;
    for (size_t w = 1; w < workers; ++w) {
        // Multiplying before dividing spreads the remainder without gaps: 1000 files over 3
        // workers split at 333 and 666.
        const size_t first = files.size() * w / workers, last = files.size() * (w + 1) / workers;
        // The bounds are captured by value because they end with this loop pass. The rest is
        // captured by reference and must outlive the threads, which the joins below ensure.
        auto started = Threads::tryStart(Threads::systemStarter(), [&, first, last] { decodeRange(first, last); },
                                         "RaidMaps");
        if (started) threads.push_back(std::move(*started));
        else decodeRange(first, last);  // refused (logged): done here instead
    }
    // The calling thread takes the first share, which ends exactly where worker 1 begins.
    decodeRange(0, files.size() / workers);
    // No slot may be read before this point, as the workers could still be filling it.
    for (auto& t : threads) t.join();

    std::vector<KelUGCRaidMapRecordV1175> maps;
    maps.reserve(files.size());
    for (auto& slot : slots)
        if (slot) maps.push_back(std::move(*slot));
    // Comparing text gives time order because the timestamps of isoTimestampUTC() have fixed width
    // and run from year to second. A record with an empty createdISO sorts last.
    std::stable_sort(maps.begin(), maps.end(),
                     [](const auto& a, const auto& b) { return a.createdISO > b.createdISO; });
    return maps;
}

std::string isoTimestampUTC(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Rounding down, not towards zero, keeps times before 1970 right: half a second before the
    // epoch becomes second -1, which is 23:59:59 on 1969-12-31.
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto day = floor<days>(seconds);
    const year_month_day ymd{day};
    const hh_mm_ss hms{seconds - day};
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return text;
}

// The ids are fixed, so saving one of these maps again replaces its earlier file instead of adding
// another. The records come already marked as synced, with preset likes.
std::vector<KelUGCRaidMapRecordV1175> flagshipRaidPacks() {
    using P = KelUGCPropPlacementV1175;
    // Called once for each record, so the stamps can differ if a second passes while the list is
    // built.
    const auto now = [] { return isoTimestampUTC(std::chrono::system_clock::now()); };
    std::vector<KelUGCRaidMapRecordV1175> maps;
    maps.emplace_back("flagship_6th_ave_mercy_siege", "6th Ave Mercy Hospital Siege", "KESTRUNE-HQ", "Midtown 6th Ave",
                      "Walk-in Mercy Hospital sniper defense with fortified ConEd relay barricades and explosive "
                      "barrel chokepoints.",
                      std::vector<P>{{"b1", "East Chokepoint Barrel", "barrel", -8.5f, 0, -56, 0.4f, 1},
                                     {"b2", "Mercy Doorway Barrel", "barrel", -12, 0, -63, 1.1f, 1},
                                     {"c1", "Substation Cover Crate", "crate", 4.2f, 0, -44, 0.25f, 1.25f},
                                     {"c2", "6th Ave Ambush Crate", "crate", -5.4f, 0, -38.5f, -0.35f, 1.25f}},
                      412, true, now());
    maps.emplace_back("flagship_coned_blackout_gauntlet", "ConEd Blackout Convoy Gauntlet", "TALVO-M6",
                      "6th Ave Power Corridor",
                      "High-speed 4P Warthog escort corridor with dual explosive traps around the sparking ConEd "
                      "Power Core.",
                      std::vector<P>{{"g1", "Core Flanking Barrel L", "barrel", -4.2f, 0, -26, 0, 1},
                                     {"g2", "Core Flanking Barrel R", "barrel", 4.2f, 0, -26, 0.5f, 1},
                                     {"g3", "Substation Sandbag Crate", "crate", 6.5f, 0, -43.5f, 0.15f, 1.35f}},
                      289, true, now());
    maps.emplace_back("flagship_squall_killbox", "Cat-4 Dusk Tide Killbox", "KESTRUNE-KEL", "Times Square South",
                      "Built for 3x Scrap Cat-4 Squalls \u2014 chained barrel dominoes designed to bait Screamers "
                      "and Acid Spitters.",
                      std::vector<P>{{"s1", "Domino Barrel 1", "barrel", 0, 0, -33, 0.2f, 1},
                                     {"s2", "Domino Barrel 2", "barrel", 2.2f, 0, -36.5f, 0.8f, 1},
                                     {"s3", "Domino Barrel 3", "barrel", -2.5f, 0, -39.5f, 1.4f, 1},
                                     {"s4", "Overwatch Crate", "crate", -6, 0, -29, 0.45f, 1.2f}},
                      344, true, now());
    return maps;
}

// The saved file stays in the folder afterwards. A record that comes back different, or a file of
// 4096 bytes or more, gives ok = false but still reports its size and prop count.
RoundTripResult verifyPublishAndReloadRoundTrip(const fs::path& tempDirectory) {
    const auto map = flagshipRaidPacks().front();
    fs::path written;
    try {
        written = saveLocally(map, tempDirectory);
    } catch (const std::exception&) {
        return {};
    }
    const auto bytes = readMapFile(written);
    if (!bytes) return {};
    // The folder may hold other maps, so the saved one is picked out by its id.
    for (const auto& loaded : loadLocalVault(tempDirectory)) {
        if (loaded.id != map.id) continue;
        return {loaded == map && bytes->size() < 4096, static_cast<int64_t>(bytes->size()),
                static_cast<int64_t>(loaded.placements.size())};
    }
    return {};
}

}  // namespace KelUGCVaultStorageV1175
