#pragma once
// The browser of raid maps that the host game and the raid-map sheet show: the vault's maps and
// the flagships, the map deployed into the running game, and one status text. Publishing saves a
// map into the vault and, with a cloud account, also as a public cloud record keyed by the map's id
// (never read back; publishing again updates that record). Vault files are read and written on a
// thread of the store's own, in order; a publish updates the list in place rather than reading
// the vault again. Main thread only; cloud and vault results come back through the main queue and
// hold the store weakly.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCreatorStudio/coop/KelUGCRaidMapRecordV1175.h"
#include "platform/core/SerialQueue.h"

class CloudRecordDatabase;
class MainQueue;

class KelCloudKitUGCBrowserStoreV1175 : public std::enable_shared_from_this<KelCloudKitUGCBrowserStoreV1175> {
public:
    // The process-wide store over the default vault and the configured cloud database; created on
    // first use, which loads the vault.
    static const std::shared_ptr<KelCloudKitUGCBrowserStoreV1175>& shared();

    // A store over `cloud` (none: no cloud account) and `vaultDirectory` (none: the default vault),
    // reporting cloud outcomes through `mainQueue`. Reads the vault once before it returns, so the
    // first list is complete.
    static std::shared_ptr<KelCloudKitUGCBrowserStoreV1175> create(
        std::shared_ptr<CloudRecordDatabase> cloud, std::optional<std::filesystem::path> vaultDirectory,
        MainQueue& mainQueue);

    const std::vector<KelUGCRaidMapRecordV1175>& maps() const { return maps_; }
    const std::optional<std::string>& activeDeployedMapID() const { return activeDeployedMapID_; }
    const std::vector<KelUGCPropPlacementV1175>& activePlacements() const { return activePlacements_; }
    const std::string& statusMessage() const { return statusMessage_; }

    // The vault's maps (newest first), then each flagship whose id no vault map has. The vault is
    // read off the main thread; the new list arrives through the main queue (a later reload wins,
    // and maps published meanwhile stay in it).
    void reloadAll();
    void deployMapLive(const KelUGCRaidMapRecordV1175& map);
    void clearDeployedMap();
    // Saves into the vault, then to the cloud when signed in; the outcome arrives in statusMessage():
    // a map that cannot be saved at all (its id, its size) at once, the rest through the main queue.
    // Texts that are not valid UTF-8 are repaired first (U+FFFD), so the vault, the cloud and the
    // list hold the same text, and the status says so.
    void publishRaidMap(const KelUGCRaidMapRecordV1175& map);

private:
    KelCloudKitUGCBrowserStoreV1175(std::shared_ptr<CloudRecordDatabase> cloud,
                                    std::optional<std::filesystem::path> vaultDirectory, MainQueue& mainQueue);

    // The vault's maps, then the flagships they do not replace.
    void showVault(std::vector<KelUGCRaidMapRecordV1175> vault);
    void afterLocalSave(const KelUGCRaidMapRecordV1175& map, bool repaired, const std::optional<std::string>& error);
    // Puts a map just saved into the list where a reload would place it, replacing its old entry.
    void placeInList(const KelUGCRaidMapRecordV1175& map);

    std::shared_ptr<CloudRecordDatabase> cloud_;
    std::optional<std::filesystem::path> vaultDirectory_;
    MainQueue& mainQueue_;

    std::vector<KelUGCRaidMapRecordV1175> maps_;
    std::optional<std::string> activeDeployedMapID_;
    std::vector<KelUGCPropPlacementV1175> activePlacements_;
    std::string statusMessage_ = "Flagship + Local Vault Ready";

    size_t localCount_ = 0;  // the vault's maps lead the list
    uint64_t reloadGeneration_ = 0;
    bool reloadPending_ = false;  // maps saved meanwhile are kept to be placed into its result
    std::vector<KelUGCRaidMapRecordV1175> savedSinceReload_;
    std::shared_ptr<SerialQueue> vaultQueue_ = std::make_shared<SerialQueue>("UGCVault");
};
