/*
 * Keeps the list of raid maps and moves each publication through its stages. A map has its text
 * repaired and is checked on the main thread, is written on the vault queue, then returns to the
 * main thread to enter the list and go to the cloud. A successful upload takes it round the vault
 * queue once more, to store the synced flag. The list, the status text and the reload bookkeeping
 * are touched only on the main thread, so they need no lock.
 */
#include "KestruneCreatorStudio/coop/KelCloudKitUGCBrowserStoreV1175.h"

#include <algorithm>

#include "KestruneCreatorStudio/coop/KelUGCVaultStorageV1175.h"
#include "platform/cloud/CloudRecordDatabase.h"
#include "platform/cloud/PostgresCloudService.h"
#include "platform/core/Log.h"
#include "platform/core/Utf8Text.h"
#include "platform/core/Uuid.h"
#include "platform/json/StrictJson.h"
#include "platform/window/MainQueue.h"

namespace Vault = KelUGCVaultStorageV1175;
using Map = KelUGCRaidMapRecordV1175;

namespace {

// The map with every text made valid UTF-8; `repaired` tells whether anything changed.
Map withValidText(Map map, bool& repaired) {
    // Only ever raises the flag, so the caller has to start it at false.
    const auto fix = [&](std::string& text) {
        if (Utf8Text::isValid(text)) return;
        text = Utf8Text::replaceInvalid(text);
        repaired = true;
    };
    fix(map.id);
    fix(map.title);
    fix(map.authorCallsign);
    fix(map.district);
    fix(map.summary);
    fix(map.createdISO);
    for (auto& p : map.placements) {
        fix(p.id);
        fix(p.label);
        fix(p.meshKind);
    }
    return map;
}

std::string noted(std::string status, bool repaired) {
    if (repaired) status += " (unreadable characters replaced with \uFFFD)";
    return status;
}

}  // namespace

KelCloudKitUGCBrowserStoreV1175::KelCloudKitUGCBrowserStoreV1175(std::shared_ptr<CloudRecordDatabase> cloud,
                                                                 std::optional<std::filesystem::path> vaultDirectory,
                                                                 MainQueue& mainQueue)
    : cloud_(std::move(cloud)), vaultDirectory_(std::move(vaultDirectory)), mainQueue_(mainQueue) {}

std::shared_ptr<KelCloudKitUGCBrowserStoreV1175> KelCloudKitUGCBrowserStoreV1175::create(
    std::shared_ptr<CloudRecordDatabase> cloud, std::optional<std::filesystem::path> vaultDirectory,
    MainQueue& mainQueue) {
    // The constructor is private, so make_shared cannot call it. The store must be owned by a
    // shared_ptr from the start, since weak_from_this yields an empty pointer otherwise.
    std::shared_ptr<KelCloudKitUGCBrowserStoreV1175> store(
        new KelCloudKitUGCBrowserStoreV1175(std::move(cloud), std::move(vaultDirectory), mainQueue));
    store->showVault(Vault::loadLocalVault(store->vaultDirectory_));
    return store;
}

const std::shared_ptr<KelCloudKitUGCBrowserStoreV1175>& KelCloudKitUGCBrowserStoreV1175::shared() {
    static const auto store = create(PostgresCloudService::shared(), std::nullopt, MainQueue::shared());
    return store;
}

void KelCloudKitUGCBrowserStoreV1175::showVault(std::vector<Map> list) {
    // Taken before flagships are appended, so each flagship is compared with vault maps only. With
    // 3 vault maps and 4 flagships, one of them sharing an id, the list ends with 6 entries and
    // localCount_ is 3.
    const size_t local = list.size();
    for (auto& flagship : Vault::flagshipRaidPacks()) {
        const bool replaced = std::any_of(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(local),
                                          [&](const auto& m) { return m.id == flagship.id; });
        if (!replaced) list.push_back(std::move(flagship));
    }
    maps_ = std::move(list);
    localCount_ = local;
}

// Relies on the first localCount_ entries being vault maps in descending createdISO order, and
// keeps them so.
void KelCloudKitUGCBrowserStoreV1175::placeInList(const Map& map) {
    const auto old = std::find_if(maps_.begin(), maps_.end(), [&](const Map& m) { return m.id == map.id; });
    if (old != maps_.end()) {
        // A flagship lies beyond the vault part, so removing one leaves the count alone. With
        // localCount_ 3, saving a map under the id of the flagship at index 4 gives a count of 4
        // and a list of unchanged length.
        if (static_cast<size_t>(old - maps_.begin()) < localCount_) --localCount_;
        maps_.erase(old);
    }
    const auto localEnd = maps_.begin() + static_cast<std::ptrdiff_t>(localCount_);
    // The reversed comparison makes the binary search fit a newest-first list. The dates are
    // compared as text, and a map with the same date as others goes in front of them.
    const auto at = std::lower_bound(maps_.begin(), localEnd, map,
                                     [](const Map& a, const Map& b) { return a.createdISO > b.createdISO; });
    maps_.insert(at, map);
    ++localCount_;
    // The pending read may have passed this map's file before it was written, so the map is
    // remembered and placed again over the result.
    if (reloadPending_) savedSinceReload_.push_back(map);
}

void KelCloudKitUGCBrowserStoreV1175::reloadAll() {
    // Makes earlier reloads stale: with 4 and 5 both in flight, the result of 4 is dropped and
    // reloadPending_ stays set until 5 arrives.
    const uint64_t generation = ++reloadGeneration_;
    // Maps placed before this call already have their files on disk, and the read queued below
    // will find them.
    savedSinceReload_.clear();
    reloadPending_ = true;
    std::weak_ptr<KelCloudKitUGCBrowserStoreV1175> weak = weak_from_this();
    // Tasks reach the main queue by pointer and not through the store, which may be gone by then;
    // the queue itself must outlive them.
    MainQueue* queue = &mainQueue_;
    vaultQueue_->post([weak, queue, generation, folder = vaultDirectory_] {
        auto vault = Vault::loadLocalVault(folder);
        queue->post([weak, generation, vault = std::move(vault)]() mutable {
            const auto store = weak.lock();
            if (!store || generation != store->reloadGeneration_) return;
            // Moved out before the list is replaced, then cleared because a moved-from vector has
            // unspecified contents. The pending flag drops before the loop, or placeInList would
            // record the same maps again.
            auto saved = std::move(store->savedSinceReload_);
            store->showVault(std::move(vault));
            store->savedSinceReload_.clear();
            store->reloadPending_ = false;
            for (const auto& m : saved) store->placeInList(m);
        });
    });
}

void KelCloudKitUGCBrowserStoreV1175::deployMapLive(const Map& map) {
    activeDeployedMapID_ = map.id;
    // A copy, so the deployed props stay as they are when a reload replaces the list.
    activePlacements_ = map.placements;
    statusMessage_ = "Deployed '" + map.title + "' (" + std::to_string(map.placements.size()) + " live props on 6th Ave)";
}

void KelCloudKitUGCBrowserStoreV1175::clearDeployedMap() {
    activeDeployedMapID_.reset();
    activePlacements_.clear();
    statusMessage_ = "Cleared custom UGC props";
}

void KelCloudKitUGCBrowserStoreV1175::publishRaidMap(const Map& given) {
    bool repaired = false;
    const Map map = withValidText(given, repaired);
    if (repaired) Log::warning("RaidMaps", "The raid map '" + map.title + "' held invalid UTF-8; it is saved with U+FFFD");
    // What can be judged from the map alone is judged here; the file is written on the vault's
    // thread, so flushing it to disk never holds up the main thread.
    Vault::PreparedSave save;
    try {
        // A failure here ends the publication with nothing queued and the list unchanged.
        save = Vault::prepareSave(map, vaultDirectory_);
    } catch (const std::exception& e) {
        Log::warning("RaidMaps", "Saving the raid map '" + map.title + "' into the vault failed: " + e.what());
        statusMessage_ = "Save error: " + std::string(e.what());
        return;
    }
    std::weak_ptr<KelCloudKitUGCBrowserStoreV1175> weak = weak_from_this();
    MainQueue* queue = &mainQueue_;
    // The task holds the queue, so a publication in hand is written even when the store goes.
    vaultQueue_->post([weak, queue, vaultQueue = vaultQueue_, map, repaired, save = std::move(save)] {
        // The failure travels as text to the main thread, where afterLocalSave logs it and sets
        // the status.
        std::optional<std::string> error;
        try {
            Vault::writePrepared(save);
        } catch (const std::exception& e) {
            error = e.what();
        }
        queue->post([weak, map, repaired, error] {
            if (auto store = weak.lock()) store->afterLocalSave(map, repaired, error);
        });
    });
}

void KelCloudKitUGCBrowserStoreV1175::afterLocalSave(const Map& map, bool repaired,
                                                     const std::optional<std::string>& error) {
    const std::string& title = map.title;
    if (error) {
        Log::warning("RaidMaps", "Saving the raid map '" + title + "' into the vault failed: " + *error);
        statusMessage_ = "Save error: " + *error;
        return;
    }
    // The list changes only after the file is written, so a failed save never shows as a vault
    // map.
    placeInList(map);
    statusMessage_ = noted("Saved '" + title + "' to Vault \u00B7 Syncing Cloud\u2026", repaired);
    if (!cloud_ || !cloud_->hasIdentity()) {
        statusMessage_ = noted("Published '" + title + "' to Local Kel Vault (Ready for Dusk Tide)", repaired);
        return;
    }

    CloudRecord record{Vault::recordType,
                       Uuid::random().uuidString(),
                       {{"mapID", map.id}, {"title", map.title}, {"author", map.authorCallsign}, {"district", map.district}},
                       map.id};
    try {
        // Added apart from the plain fields because encoding can throw, and those fields are
        // already in the record by then.
        record.fields.emplace_back("payloadJSON", StrictJson::dumpCompact(map.toJson()));
    } catch (const StrictJson::JsonEncodeError& e) {
        // Sent without the payload rather than not at all.
        Log::warning("RaidMaps", "The raid map '" + title + "' is sent without its payload: " + e.what());
    }

    std::weak_ptr<KelCloudKitUGCBrowserStoreV1175> weak = weak_from_this();
    MainQueue* queue = &mainQueue_;
    // The completion holds the vault's queue, so the map is marked synced even after the store is gone.
    cloud_->saveRecord(std::move(record), [weak, queue, vaultQueue = vaultQueue_, map = Map(map), repaired,
                                           vault = vaultDirectory_](std::optional<std::string> error) mutable {
        if (error) {
            queue->post([weak, title = map.title, repaired, error = std::move(*error)] {
                Log::warning("RaidMaps", "The raid map '" + title + "' was saved locally only: " + error);
                if (auto store = weak.lock())
                    store->statusMessage_ = noted("Saved '" + title + "' locally (Cloud container pending)", repaired);
            });
            return;
        }
        // Set on the completion's own copy; the list entry stays unsynced until placeInList runs
        // at the end.
        map.syncedToCloudKit = true;
        // The task keeps the queue alive until it has run, even when the store is gone.
        vaultQueue->post([weak, queue, vaultQueue, map = std::move(map), repaired, vault = std::move(vault)] {
            bool marked = true;
            try {
                // Writes the whole map again, now with the flag set. Going through the vault queue
                // keeps this write in order with the other saves and reloads.
                Vault::saveLocally(map, vault);
            } catch (const std::exception& e) {
                // The record is in the cloud; the flag is only a convenience for the list.
                marked = false;
                Log::warning("RaidMaps", "The raid map '" + map.title + "' is in the cloud, but marking its vault "
                                         "file synced failed: " + e.what());
            }
            queue->post([weak, map, repaired, marked] {
                if (auto store = weak.lock()) {
                    // If the flag could not be stored, the list entry is left as it was, in step
                    // with the file, while the status still reports the upload.
                    if (marked) store->placeInList(map);
                    store->statusMessage_ = noted("Synced '" + map.title + "' live to Cloud Public Vault!", repaired);
                }
            });
        });
    });
}
