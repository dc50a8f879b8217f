/*
 * Builds the co-op and raid-map sheet as a tree of views, made anew from current state on each
 * draw. body() puts a title bar and a tab picker above the selected section, which reads the co-op
 * manager or the map store. Taps call back into those two objects or change selectedTab, and the
 * next draw shows the result. While views are being placed, tracked controls record their
 * rectangles in controlRects_.
 */
#include "KestruneCreatorStudio/coop/KelDusktideCoopAndUGCSheetV1175.h"

#include <algorithm>

#include "KestruneCreatorStudio/coop/KelCloudKitUGCBrowserStoreV1175.h"
#include "KestruneCreatorStudio/coop/KelLiveMultipeerCoopManagerV1170.h"
#include "KestruneCreatorStudio/coop/KelRemoteCoopAvatarV1170.h"
#include "platform/ui/UiTextField.h"

namespace {

using ui::Color;
using ui::V;
using ui::Weight;

// The desktop's dark-scheme colours and text styles.
constexpr Color kCyan(0.39f, 0.82f, 1.0f);
constexpr Color kGreen(0.19f, 0.82f, 0.35f);
constexpr Color kOrange(1.0f, 0.62f, 0.04f);
constexpr Color kRed(1.0f, 0.27f, 0.23f);
constexpr Color kPrimary = Color::white();
constexpr Color kSecondary = Color::white(0.55f);
constexpr Color kSheetBackground(0.11f, 0.11f, 0.12f);
constexpr Color kBarBackground(0.15f, 0.15f, 0.16f);
constexpr Color kMaterial = Color::white(0.07f);  // ultra-thin translucent material over the sheet
constexpr Color kBordered = Color::white(0.14f);

constexpr ui::FontSpec kCaption2 = ui::font(10);
constexpr ui::FontSpec kCaption = ui::font(10);
constexpr ui::FontSpec kSubheadline = ui::font(11);
constexpr ui::FontSpec kHeadline = ui::font(13, Weight::bold);
constexpr ui::FontSpec kBody = ui::font(13);

constexpr float kStandardPadding = 16;
constexpr float kCardRadius = 14;

// Works on a copy of the font, so the shared text styles keep their own weight.
ui::FontSpec weighted(ui::FontSpec f, Weight w) {
    f.weight = w;
    return f;
}

// Padding and stretching come before the background, so the fill covers the whole card and not
// just its content.
V card(V content) {
    return content.padding(kStandardPadding).maxWidth(ui::HAlign::leading).background(kMaterial,
                                                                                        ui::Shape::rounded(kCardRadius));
}

// The tap is attached after the padding and background, so it belongs to the whole button shape
// rather than to the label alone.
V prominentButton(const std::string& id, V labelView, Color tint, std::function<void()> action) {
    return labelView.padding(12, 5).background(tint, ui::Shape::rounded(6)).onTap(id, std::move(action));
}

V borderedButton(const std::string& id, const std::string& title, ui::FontSpec f, std::function<void()> action) {
    return ui::text(title, f, kPrimary).padding(10, 4).background(kBordered, ui::Shape::rounded(6)).onTap(
        id, std::move(action));
}

// A switch: a capsule track with a round knob, green while on.
V toggle(const std::string& id, bool on, std::function<void()> flip) {
    // An 18-point knob with 2 of padding on each side fills the 22-point track height. The stack's
    // alignment alone moves it: trailing when on, leading when off. The switch holds no state, so
    // flip has to change the value that is passed in as `on` next time.
    V knob = ui::circle(18, Color(0.96f, 0.96f, 0.97f));
    V track = ui::zstack({ui::empty().frame(38, 22).background(on ? kGreen : Color::white(0.22f), ui::Shape::capsule()),
                          knob.padding(2)},
                         on ? ui::HAlign::trailing : ui::HAlign::leading);
    return track.frame(38, 22).onTap(id, std::move(flip));
}

}  // namespace

// Delegates with the process-wide manager and store; the other constructor takes both from its
// caller, so the sheet can also run over separate instances.
KelDusktideCoopAndUGCSheetV1175::KelDusktideCoopAndUGCSheetV1175(
    std::function<void(const KelUGCRaidMapRecordV1175&)> deploy, std::function<void()> dismiss)
    : KelDusktideCoopAndUGCSheetV1175(KelLiveMultipeerCoopManagerV1170::shared(),
                                      KelCloudKitUGCBrowserStoreV1175::shared(), std::move(deploy),
                                      std::move(dismiss)) {}

KelDusktideCoopAndUGCSheetV1175::KelDusktideCoopAndUGCSheetV1175(
    KelLiveMultipeerCoopManagerV1170& coop_, std::shared_ptr<KelCloudKitUGCBrowserStoreV1175> ugc_,
    std::function<void(const KelUGCRaidMapRecordV1175&)> deploy, std::function<void()> dismiss)
    : coop(coop_), ugc(std::move(ugc_)), onDeployMap(std::move(deploy)), onDismiss(std::move(dismiss)) {}

// The local player is not among the remote avatars, hence the added one: two remote avatars read
// as "(3/4)". The 4 is fixed text and does not limit the count.
std::string KelDusktideCoopAndUGCSheetV1175::squadHeader(size_t remoteAvatarCount) {
    return "ACTIVE SQUADMATES (" + std::to_string(remoteAvatarCount + 1) + "/4)";
}

// The lobby is tested first, so an avatar that is indoors shows the lobby even if it still has a
// seat number. A negative seat means on foot, and seat 0 is a real seat, shown as "WARTHOG SEAT
// 0".
std::string KelDusktideCoopAndUGCSheetV1175::locationTag(const KelRemoteCoopAvatarV1170& avatar) {
    if (avatar.isIndoorsMercy) return "MERCY LOBBY";
    if (avatar.inWarthogSeat < 0) return "6TH AVE";
    return "WARTHOG SEAT " + std::to_string(avatar.inWarthogSeat);
}

std::string KelDusktideCoopAndUGCSheetV1175::mapByline(const KelUGCRaidMapRecordV1175& map) {
    return map.district + " \u00B7 by " + map.authorCallsign + " \u00B7 " + std::to_string(map.placements.size()) +
           " tactical props";
}

// The callback writes through this sheet's pointer, so the sheet has to outlive the view. Names
// are map keys: two controls sharing one would leave only the rectangle placed last.
V KelDusktideCoopAndUGCSheetV1175::tracked(const std::string& name, V view) {
    return view.onPlaced([this, name](const ui::Rect& r) { controlRects_[name] = r; });
}

V KelDusktideCoopAndUGCSheetV1175::coopSection() {
    // Read once, so caption, colour and action agree. The tap handler captures the value and does
    // what the button said when it was drawn, even if the session has changed since.
    const bool active = coop.isSessionActive();
    V lobbyButton = prominentButton("lobby", ui::text(active ? "Stop Lobby" : "Host / Join Room",
                                                      weighted(kBody, Weight::semibold), kPrimary),
                                    active ? kRed : kCyan, [this, active] {
                                        if (active) coop.stopCoopLobby();
                                        else coop.startCoopLobby(roomInput);
                                    });
    // The text field edits roomInput through a pointer, so typed text survives the rebuilding of
    // the views and is what startCoopLobby receives.
    V lobby = card(ui::vstack(
        {ui::text("4-PLAYER WARTHOG CONVOY \u00B7 ZERO-CONFIG LAN & WI-FI", weighted(kCaption, Weight::bold), kCyan),
         ui::text(coop.statusText(), kSubheadline, kSecondary, {true}),
         ui::hstack({tracked("room", ui::textField("room", &roomInput, "Room Code", 160, kBody)),
                     tracked("lobby", lobbyButton)},
                    10)},
        8, ui::HAlign::leading));

    // The handler asks for the opposite of the state drawn, so tapping twice before a redraw
    // requests the same setting twice instead of flipping it back.
    const bool mic = coop.isVoiceMicEnabled();
    V voice = card(ui::vstack(
        {ui::hstack({ui::label("3D Spatial Proximity Voice (4:1 ADPCM)", mic ? "mic.fill" : "mic.slash.fill", kHeadline,
                               mic ? kGreen : kPrimary),
                     ui::spacer(),
                     tracked("voice", toggle("voice", mic, [this, mic] { coop.setVoiceMicEnabled(!mic); }))}),
         ui::text("Voices pan binaurally to each squadmate's 3D position on 6th Ave and muffle realistically when "
                  "teammates duck inside Mercy Hospital Lobby.",
                  kCaption, kSecondary, {true})},
        10, ui::HAlign::leading));

    std::vector<V> squad;
    squad.push_back(ui::hstack({ui::text(squadHeader(coop.remoteAvatars().size()), weighted(kCaption, Weight::bold),
                                         kOrange),
                                ui::spacer(),
                                tracked("bots", borderedButton("bots", "Toggle Solo Bot Convoy",
                                                               weighted(kCaption, Weight::semibold),
                                                               [this] { coop.toggleSoloConvoyBotPreview(); }))}));
    // The local player gets a row of their own, since the loop below covers only remote avatars.
    // Without a player name it falls back to a fixed label.
    squad.push_back(ui::hstack({ui::icon("person.fill.checkmark", kSubheadline, kGreen),
                                ui::text(coop.gameCenterPlayerName().value_or("You (Squad Leader)"),
                                         weighted(kSubheadline, Weight::semibold), kPrimary),
                                ui::spacer(), ui::text("LOCAL", weighted(kCaption2, Weight::bold), kCyan)}));
    for (const auto& avatar : coop.remoteAvatars()) {
        // Carrying the core changes only the icon and its colour; the place tag is chosen
        // separately by locationTag.
        squad.push_back(ui::hstack(
            {avatar.carryingConEdCore ? ui::icon("bolt.circle.fill", kSubheadline, kCyan)
                                      : ui::icon("person.fill", kSubheadline, kOrange),
             ui::text(avatar.callsign, weighted(kSubheadline, Weight::semibold), kPrimary), ui::spacer(),
             ui::text(locationTag(avatar), weighted(kCaption2, Weight::bold), kSecondary)}));
    }
    V squadCard = card(ui::vstack(std::move(squad), 8, ui::HAlign::leading));

    return ui::vstack({lobby, voice, squadCard}, 14, ui::HAlign::leading).padding(kStandardPadding, 0);
}

V KelDusktideCoopAndUGCSheetV1175::mapCard(const KelUGCRaidMapRecordV1175& map) {
    // An empty optional equals no string, so with nothing deployed no card is marked active, not
    // even one whose id is empty.
    const bool active = ugc->activeDeployedMapID() == map.id;
    // The map's id keeps the buttons of different cards apart, both as tap targets and in
    // controlRects_.
    const std::string id = "deploy." + map.id;
    V deploy = prominentButton(
        id,
        ui::text(active ? "Active on 6th Ave \u2713" : "Deploy Live on 6th Ave", weighted(kBody, Weight::semibold),
                 kPrimary),
        active ? kGreen : kOrange, [this, map] {
            // Works on the handler's own copy of the map, because a reload may replace the store's
            // list between drawing and tapping. The store is updated before the callback, so
            // onDeployMap can already read the new placements from it.
            ugc->deployMapLive(map);
            if (onDeployMap) onDeployMap(map);
        });
    std::vector<V> actions = {tracked(id, deploy), ui::spacer()};
    if (map.syncedToCloudKit) actions.push_back(ui::label("Cloud", "icloud.fill", kCaption2, kSecondary));
    return card(ui::vstack({ui::hstack({ui::text(map.title, kHeadline, kPrimary), ui::spacer(),
                                        ui::label(std::to_string(map.likes), "flame.fill",
                                                  weighted(kCaption, Weight::bold), kOrange)}),
                            ui::text(mapByline(map), weighted(kCaption, Weight::semibold), kCyan),
                            ui::text(map.summary, kCaption, kSecondary, {true}),
                            ui::hstack(std::move(actions)).padding(0, 2, 0, 0)},
                           6, ui::HAlign::leading))
        .padding(kStandardPadding, 0);
}

V KelDusktideCoopAndUGCSheetV1175::raidMapSection() {
    std::vector<V> header = {ui::text(ugc->statusMessage(), kCaption, kCyan), ui::spacer()};
    // Offered only while a map is deployed. The handler looks the store up again when tapped, and
    // clearing also replaces the status text beside the button.
    if (ugc->activeDeployedMapID())
        header.push_back(tracked("clear", borderedButton("clear", "Clear", kCaption, [this] { ugc->clearDeployedMap(); })));
    std::vector<V> rows = {ui::hstack(std::move(header)).padding(kStandardPadding, 0)};
    // Cards keep the store's order: vault maps first, then the remaining flagships.
    for (const auto& map : ugc->maps()) rows.push_back(mapCard(map));
    return ui::vstack(std::move(rows), 12, ui::HAlign::leading).padding(0, 0, 0, 16);
}

V KelDusktideCoopAndUGCSheetV1175::body() {
    std::vector<V> segments;
    // A title's position is also its selectedTab value and the number in its "tab." id. Another
    // tab needs a new title, a higher loop bound and a branch where the content is chosen.
    const char* titles[] = {"4P Co-Op & 3D Voice", "Community Raid Maps"};
    for (int i = 0; i < 2; ++i) {
        const bool on = selectedTab == i;
        const std::string id = "tab." + std::to_string(i);
        segments.push_back(tracked(id, ui::text(titles[i], weighted(kBody, on ? Weight::semibold : Weight::regular),
                                                on ? kPrimary : kSecondary)
                                           .padding(12, 4)
                                           .maxWidth()
                                           .background(on ? Color::white(0.22f) : Color::clear(), ui::Shape::rounded(5))
                                           .onTap(id, [this, i] { selectedTab = i; })));
    }
    V picker = ui::hstack({ui::text("Mode", kBody, kPrimary),
                           ui::hstack(std::move(segments), 2).padding(2).background(Color::white(0.08f),
                                                                                    ui::Shape::rounded(7))},
                          8)
                   .padding(kStandardPadding, 0);

    V done = tracked("done", prominentButton("done", ui::text("Done", weighted(kBody, Weight::semibold), kPrimary),
                                             Color(0.04f, 0.52f, 1.0f), [this] {
                                                 // Calling an empty std::function would throw, so
                                                 // without a callback the button does nothing.
                                                 if (onDismiss) onDismiss();
                                             }));
    // Stacked in depth rather than in a row, so the title spans the whole bar and the width of the
    // Done button does not push it aside.
    V bar = ui::zstack({ui::text("Dusk Tide Squad & Raids", kHeadline, kPrimary).maxWidth(),
                        ui::hstack({ui::spacer(), done})})
                .padding(kStandardPadding, 10)
                .background(kBarBackground);

    // Only the chosen section is built, so the other tab's controls have no rectangles. The picker
    // and the bar are outside the scroll view and stay in place while the content moves.
    V content = ui::scroll("sheet.scroll", selectedTab == 0 ? coopSection() : raidMapSection());
    return ui::vstack({bar, ui::vstack({picker, content}, 14).padding(0, 8, 0, 0)}, 0)
        .maxSize(ui::HAlign::center, ui::VAlign::top)
        .background(kSheetBackground);
}

void KelDusktideCoopAndUGCSheetV1175::draw(const ui::Rect& r) {
    // Emptied before each layout, so a control that has gone, such as "clear" after the map was
    // cleared, leaves no old rectangle behind.
    controlRects_.clear();
    ui::Rect area = r;
    // An area smaller than the minimum is enlarged from its origin and so reaches past the given
    // rectangle, instead of squeezing the controls.
    area.w = std::max(area.w, minWidth);
    area.h = std::max(area.h, minHeight);
    ui::layout(body(), area);
}
