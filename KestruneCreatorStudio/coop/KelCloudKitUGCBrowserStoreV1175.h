#pragma once
// The browser of raid maps that the host game and the raid-map sheet show: the vault's maps and
// the flagships, the map deployed into the running game, and one status text. Publishing saves a
// map into the vault and, with a cloud account, also as a public cloud record (never read back).
// Main thread only; cloud completions come back through the main queue and hold the store weakly.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCreatorStudio/coop/KelUGCRaidMapRecordV1175.h"

class CloudRecordDatabase;
class MainQueue;

class KelCloudKitUGCBrowserStoreV1175 : public std::enable_shared_from_this<KelCloudKitUGCBrowserStoreV1175> {
public:
    // The process-wide store over the default vault and the configured cloud database; created on
    // first use, which loads the vault.
    static const std::shared_ptr<KelCloudKitUGCBrowserStoreV1175>& shared();

    // A store over `cloud` (none: no cloud account) and `vaultDirectory` (none: the default vault),
    // reporting cloud outcomes through `mainQueue`. Runs reloadAll() once.
    static std::shared_ptr<KelCloudKitUGCBrowserStoreV1175> create(
        std::shared_ptr<CloudRecordDatabase> cloud, std::optional<std::filesystem::path> vaultDirectory,
        MainQueue& mainQueue);

    const std::vector<KelUGCRaidMapRecordV1175>& maps() const { return maps_; }
    const std::optional<std::string>& activeDeployedMapID() const { return activeDeployedMapID_; }
    const std::vector<KelUGCPropPlacementV1175>& activePlacements() const { return activePlacements_; }
    const std::string& statusMessage() const { return statusMessage_; }

    // The vault's maps (newest first), then each flagship whose id no vault map has.
    void reloadAll();
    void deployMapLive(const KelUGCRaidMapRecordV1175& map);
    void clearDeployedMap();
    // Saves into the vault, then to the cloud when signed in; the outcome arrives in statusMessage().
    void publishRaidMap(const KelUGCRaidMapRecordV1175& map);

private:
    KelCloudKitUGCBrowserStoreV1175(std::shared_ptr<CloudRecordDatabase> cloud,
                                    std::optional<std::filesystem::path> vaultDirectory, MainQueue& mainQueue);

    std::shared_ptr<CloudRecordDatabase> cloud_;
    std::optional<std::filesystem::path> vaultDirectory_;
    MainQueue& mainQueue_;

    std::vector<KelUGCRaidMapRecordV1175> maps_;
    std::optional<std::string> activeDeployedMapID_;
    std::vector<KelUGCPropPlacementV1175> activePlacements_;
    std::string statusMessage_ = "Flagship + Local Vault Ready";
};
