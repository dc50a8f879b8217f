#pragma once
// The sheet a host game lays over its view for the social features: a co-op tab (host or join a
// room, proximity voice, the squad, the solo bot convoy) and a raid-map tab (browse, deploy, clear).
// It keeps no logic of its own: it is rebuilt every frame from the co-op manager's and the map
// store's published state and calls their operations. Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "KestruneCreatorStudio/coop/KelUGCRaidMapRecordV1175.h"
#include "platform/ui/UiLayout.h"

class KelLiveMultipeerCoopManagerV1170;
class KelCloudKitUGCBrowserStoreV1175;
class KelRemoteCoopAvatarV1170;

struct KelDusktideCoopAndUGCSheetV1175 {
    KelLiveMultipeerCoopManagerV1170& coop;
    std::shared_ptr<KelCloudKitUGCBrowserStoreV1175> ugc;
    int selectedTab = 0;  // 0 co-op, 1 raid maps
    std::string roomInput = "NYC-6AVE";
    std::function<void(const KelUGCRaidMapRecordV1175&)> onDeployMap;  // after a map was deployed
    std::function<void()> onDismiss;                                  // the "Done" button

    static constexpr float minWidth = 520;
    static constexpr float minHeight = 460;

    // Over the process-wide manager and store.
    KelDusktideCoopAndUGCSheetV1175(std::function<void(const KelUGCRaidMapRecordV1175&)> onDeployMap,
                                    std::function<void()> onDismiss);
    // Over a manager and a store of the host's own.
    KelDusktideCoopAndUGCSheetV1175(KelLiveMultipeerCoopManagerV1170& coop,
                                    std::shared_ptr<KelCloudKitUGCBrowserStoreV1175> ugc,
                                    std::function<void(const KelUGCRaidMapRecordV1175&)> onDeployMap,
                                    std::function<void()> onDismiss);

    // This frame's view of the sheet.
    ui::V body();
    // Lays the sheet out in `r` (at least minWidth x minHeight) and draws it.
    void draw(const ui::Rect& r);

    // Where each control was drawn in the last frame, by name: "done", "tab.0", "tab.1", "room",
    // "lobby", "voice", "bots", "clear", "deploy." + map id.
    const std::map<std::string, ui::Rect>& controlRects() const { return controlRects_; }

    // Texts of the sheet.
    static std::string squadHeader(size_t remoteAvatarCount);
    static std::string locationTag(const KelRemoteCoopAvatarV1170& avatar);
    static std::string mapByline(const KelUGCRaidMapRecordV1175& map);

private:
    ui::V coopSection();
    ui::V raidMapSection();
    ui::V mapCard(const KelUGCRaidMapRecordV1175& map);
    ui::V tracked(const std::string& name, ui::V view);

    std::map<std::string, ui::Rect> controlRects_;
};
