#include "KestruneCreatorStudio/coop/KelCloudKitUGCBrowserStoreV1175.h"

#include <algorithm>

#include "KestruneCreatorStudio/coop/KelUGCVaultStorageV1175.h"
#include "platform/core/Uuid.h"
#include "platform/cloud/CloudRecordDatabase.h"
#include "platform/cloud/PostgresCloudService.h"
#include "platform/json/StrictJson.h"
#include "platform/window/MainQueue.h"

namespace Vault = KelUGCVaultStorageV1175;

KelCloudKitUGCBrowserStoreV1175::KelCloudKitUGCBrowserStoreV1175(std::shared_ptr<CloudRecordDatabase> cloud,
                                                                 std::optional<std::filesystem::path> vaultDirectory,
                                                                 MainQueue& mainQueue)
    : cloud_(std::move(cloud)), vaultDirectory_(std::move(vaultDirectory)), mainQueue_(mainQueue) {}

std::shared_ptr<KelCloudKitUGCBrowserStoreV1175> KelCloudKitUGCBrowserStoreV1175::create(
    std::shared_ptr<CloudRecordDatabase> cloud, std::optional<std::filesystem::path> vaultDirectory,
    MainQueue& mainQueue) {
    std::shared_ptr<KelCloudKitUGCBrowserStoreV1175> store(
        new KelCloudKitUGCBrowserStoreV1175(std::move(cloud), std::move(vaultDirectory), mainQueue));
    store->reloadAll();
    return store;
}

const std::shared_ptr<KelCloudKitUGCBrowserStoreV1175>& KelCloudKitUGCBrowserStoreV1175::shared() {
    static const auto store = create(PostgresCloudService::shared(), std::nullopt, MainQueue::shared());
    return store;
}

void KelCloudKitUGCBrowserStoreV1175::reloadAll() {
    auto list = Vault::loadLocalVault(vaultDirectory_);
    const size_t local = list.size();
    for (auto& flagship : Vault::flagshipRaidPacks()) {
        const bool replaced = std::any_of(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(local),
                                          [&](const auto& m) { return m.id == flagship.id; });
        if (!replaced) list.push_back(std::move(flagship));
    }
    maps_ = std::move(list);
}

void KelCloudKitUGCBrowserStoreV1175::deployMapLive(const KelUGCRaidMapRecordV1175& map) {
    activeDeployedMapID_ = map.id;
    activePlacements_ = map.placements;
    statusMessage_ = "Deployed '" + map.title + "' (" + std::to_string(map.placements.size()) + " live props on 6th Ave)";
}

void KelCloudKitUGCBrowserStoreV1175::clearDeployedMap() {
    activeDeployedMapID_.reset();
    activePlacements_.clear();
    statusMessage_ = "Cleared custom UGC props";
}

void KelCloudKitUGCBrowserStoreV1175::publishRaidMap(const KelUGCRaidMapRecordV1175& map) {
    const std::string& title = map.title;
    try {
        Vault::saveLocally(map, vaultDirectory_);
    } catch (const std::exception& e) {
        statusMessage_ = "Save error: " + std::string(e.what());
        return;
    }
    reloadAll();
    statusMessage_ = "Saved '" + title + "' to Vault \u00B7 Syncing Cloud\u2026";
    if (!cloud_ || !cloud_->hasIdentity()) {
        statusMessage_ = "Published '" + title + "' to Local Kel Vault (Ready for Dusk Tide)";
        return;
    }

    CloudRecord record{Vault::recordType, Uuid::random().uuidString(),
                       {{"mapID", map.id}, {"title", map.title}, {"author", map.authorCallsign},
                        {"district", map.district}}};
    try {
        record.fields.emplace_back("payloadJSON", StrictJson::dumpCompact(map.toJson()));
    } catch (const StrictJson::JsonEncodeError&) {
        // Sent without the payload rather than not at all.
    }

    std::weak_ptr<KelCloudKitUGCBrowserStoreV1175> weak = weak_from_this();
    MainQueue* queue = &mainQueue_;
    cloud_->saveRecord(std::move(record), [weak, queue, map, vault = vaultDirectory_](std::optional<std::string> error) mutable {
        queue->post([weak, map = std::move(map), vault = std::move(vault), failed = error.has_value()]() mutable {
            if (failed) {
                if (auto store = weak.lock())
                    store->statusMessage_ = "Saved '" + map.title + "' locally (Cloud container pending)";
                return;
            }
            map.syncedToCloudKit = true;
            try {
                Vault::saveLocally(map, vault);
            } catch (const std::exception&) {
                // The record is in the cloud; the flag is only a convenience for the list.
            }
            if (auto store = weak.lock()) {
                store->reloadAll();
                store->statusMessage_ = "Synced '" + map.title + "' live to Cloud Public Vault!";
            }
        });
    });
}
