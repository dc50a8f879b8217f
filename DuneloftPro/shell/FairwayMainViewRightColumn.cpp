// The right column: tab bar and the four panels (shot data, swing lab, grid import, broadcast).
#include <algorithm>

#include "DuneloftPro/course/FairwayCourseTerrain.h"
#include "DuneloftPro/renderer/FairwayRenderEngine.h"
#include "DuneloftPro/shell/FairwayMainView.h"
#include "DuneloftPro/shell/FairwayStyle.h"
#include "DuneloftPro/shell/FairwayViewModel.h"

using namespace ui;
using FairwayStyle::emeraldAccent;
using FairwayStyle::sectionHeader;
using FairwayStyle::sliderRow;

namespace {

// A new tab needs a case here and in rightProInspector, as well as an entry in kAllTabs to get a
// button.
const char* tabIcon(FairwayMainView::RightTab tab) {
    switch (tab) {
        case FairwayMainView::RightTab::telemetry: return "chart.xyaxis.line";
        case FairwayMainView::RightTab::swingLab: return "figure.golf";
        case FairwayMainView::RightTab::lidar: return "mountain.2.fill";
        case FairwayMainView::RightTab::broadcast: return "film.stack";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

// The common frame of the panels' data blocks: it takes the full width with its content at the
// left, so cards of different content line up.
V plainCard(V content) { return content.padding(11).maxWidth(HAlign::leading).background(Color::white(0.04f), Shape::rounded(9)); }

// The enabled flag goes only to onTap and does not alter the colours. A caller that disables the
// button while a job runs therefore has to show that some other way, by a changed title or a
// progress bar.
V primaryAction(const std::string& id, const std::string& title, const std::string& symbol, FontSpec f,
                std::function<void()> action, bool enabled = true) {
    return label(title, symbol, f, Color::black())
        .maxWidth()
        .padding(0, 9)
        .background(FairwayStyle::emeraldAccent(), Shape::rounded(8))
        .onTap(id, std::move(action), enabled);
}

// The quieter button for actions that stay available whatever else is running: it has no enabled
// flag, and fill is the opacity of its white background.
V secondaryAction(const std::string& id, const std::string& title, const std::string& symbol, FontSpec f, float fill,
                  std::function<void()> action) {
    return label(title, symbol, f)
        .maxWidth()
        .padding(0, 8)
        .background(Color::white(fill), Shape::rounded(8))
        .onTap(id, std::move(action));
}

// Running text in dimmed white. The first text option lets it wrap over as many lines as it needs,
// and the second adds space between those lines.
V paragraph(const std::string& s, float alpha, float extraLineSpacing = 0) {
    return text(s, font(11), Color::white(alpha), TextOptions{true, extraLineSpacing});
}

}  // namespace

// The spacer takes up the slack between the two texts, so in a stack of rows the labels line up at
// the left edge and the values at the right.
V FairwayMainView::infoRow(const std::string& label, const std::string& value) {
    return hstack({text(label, font(11), Color::white(0.58f)), spacer(), text(value, font(11, Weight::semibold, true))});
}

// Draws the tab bar from rightTab and builds only the panel that is chosen, so the other three
// cost nothing in that frame. A tap merely stores the new tab; the panel changes when body() is
// next built.
V FairwayMainView::rightProInspector() {
    std::vector<V> tabs;
    for (RightTab tab : kAllTabs) {
        const bool selected = tab == rightTab;
        const Color c = selected ? Color::white() : Color::white(0.55f);
        // The raw value serves both as the caption and as part of the tap identifier, so two tabs
        // must not share one. The handler copies tab, since the loop variable is gone by the time
        // it runs.
        tabs.push_back(vstack({icon(tabIcon(tab), font(12), c),
                               text(rawValue(tab), font(10, selected ? Weight::semibold : Weight::medium), c)},
                              3)
                           .maxWidth()
                           .padding(0, 8)
                           .background(selected ? Color::white(0.12f) : Color::clear(), Shape::rounded(7))
                           .onTap("tab:" + rawValue(tab), [this, tab] { rightTab = tab; }));
    }
    // Stays in place only if rightTab holds none of the enumerators, in which case the inspector
    // shows an empty panel below the bar.
    V panel = empty();
    switch (rightTab) {
        case RightTab::telemetry: panel = telemetryPanel(); break;
        case RightTab::swingLab: panel = swingLabPanel(); break;
        case RightTab::lidar: panel = lidarPanel(); break;
        case RightTab::broadcast: panel = broadcastPanel(); break;
    }
    // The tab bar stands outside the scroll area, so it stays in view however long the panel below
    // it is.
    return vstack({hstack(tabs, 4).padding(10), hdivider(FairwayStyle::kDivider), scroll("##inspector", panel.padding(14))}, 0);
}

// Shows the listener's state and the last simulated shot. Both are filled in by the view model on
// the main queue, so the panel only reads them and needs no locking.
V FairwayMainView::telemetryPanel() {
    const Color accent = emeraldAccent();
    std::vector<V> items{sectionHeader("Open Connect Launch Monitor Bridge")};
    // Fixes the dot and the button's text for this frame. The tap handler reads openConnectActive
    // afresh instead, so it reverses the state at the moment of the tap even if the listener has
    // stopped since the build.
    const bool active = vm_.openConnectActive;
    items.push_back(plainCard(vstack(
        // A failure text is shown whole, on as many lines as it needs.
        {hstack({circle(8, active ? accent : Color::orange()),
                 text(vm_.openConnectStatus, font(11, Weight::semibold), Color::white(), TextOptions{true, 0})},
                8, VAlign::firstBaseline),
         paragraph("Supports Garmin R10, Square Golf, Rapsodo MLM2PRO, SkyTrak, Mevo+, and Bushnell Open Connect bridges.",
                   0.62f, 4),
         text(active ? "Pause TCP Listener" : "Start TCP Listener", font(11, Weight::semibold))
             .padding(12, 7)
             .background(Color::white(0.09f), Shape::rounded(7))
             .onTap("listener", [this] { vm_.toggleOpenConnectServer(!vm_.openConnectActive); })},
        6, HAlign::leading)));
    items.push_back(sectionHeader("Last Shot Details"));
    // Empty until the first shot has been simulated. A packet refused for impossible launch
    // figures leaves it alone, so the previous shot stays on show.
    if (!vm_.lastShot) {
        items.push_back(paragraph("Connect a launch monitor or click Strike Simulated Tour Shot to inspect aerodynamic data.", 0.55f));
    } else {
        // The spin axis is printed with its sign, so 2.5 reads +2.5° and -3 reads -3.0°, which
        // keeps the two directions of tilt apart.
        const TourShotSimulationResult& s = *vm_.lastShot;
        items.push_back(plainCard(vstack({infoRow("Club", s.clubName), infoRow("Club Head Speed", format("%.1f mph", s.clubSpeedMPH)),
                                          infoRow("Spin Axis", format("%+.1f\xC2\xB0", s.spinAxisDeg)),
                                          infoRow("Descent Angle", format("%.1f\xC2\xB0", s.descentAngleDeg)),
                                          infoRow("Hang Time", format("%.2f sec", s.hangTimeSeconds)),
                                          infoRow("Landing Lie", std::string(s.landingLie.rawValue()))},
                                         6)));
    }
    return vstack(items, 12, HAlign::leading);
}

// The view model sets a benchmark report at construction, so there are figures to show before any
// picture has been analysed and no empty state is needed.
V FairwayMainView::swingLabPanel() {
    const Color accent = emeraldAccent();
    const SwingBiomechanicsReport& r = vm_.swingReport;
    std::vector<V> items{sectionHeader("On-Device Vision Swing Lab")};
    items.push_back(hstack({vstack({text("TOUR EFFICIENCY", font(9, Weight::bold), Color::white(0.5f)),
                                    text(std::to_string(r.tourEfficiencyScore) + " / 100", font(26, Weight::heavy, true), accent)},
                                   2, HAlign::leading),
                            spacer(),
                            vstack({text("TEMPO RATIO", font(9, Weight::bold), Color::white(0.5f)),
                                    text(r.tempoRatio, font(18, Weight::bold, true))},
                                   2, HAlign::trailing)})
                        .padding(12)
                        .background(accent.opacity(0.10f), Shape::rounded(10)));
    // One decimal for all the angles, so 92.04 reads 92.0° and the column of values keeps an even
    // look.
    auto deg = [](double v) { return format("%.1f\xC2\xB0", v); };
    items.push_back(plainCard(vstack({infoRow("Shoulder Turn", deg(r.shoulderTurnDeg)), infoRow("Hip Rotation", deg(r.hipRotationDeg)),
                                      infoRow("X-Factor Coil", deg(r.xFactorSeparationDeg)), infoRow("Spine Tilt", deg(r.spineTiltDeg)),
                                      infoRow("Swing Plane", deg(r.swingPlaneAngleDeg))},
                                     6)));
    items.push_back(text(r.coachingNote, font(11), Color::white(0.8f), TextOptions{true, 0}));
    // One reading of the flag sets both the title and the enabled state, so they agree within the
    // frame. While it is true the button takes no tap, which keeps a second analysis from being
    // started here.
    const bool analyzing = vm_.isAnalyzingSwing;
    items.push_back(primaryAction("analyzeswing", analyzing ? "Analyzing..." : "Analyze Swing Frame...", "camera.viewfinder",
                                  font(12, Weight::semibold), [this] { vm_.analyzeSwingPhotoPanel(); }, !analyzing));
    return vstack(items, 12, HAlign::leading);
}

namespace {

// The grid import's progress under its button: a track across the panel and the part done.
constexpr float kImportBarWidth = 270.0f;  // the inspector's 298 less its padding
constexpr float kImportBarHeight = 6.0f;

// The fraction is clamped first, so the filled part can neither leave the track nor get a negative
// width. The percentage is cut, not rounded: 0.456 reads 45% over a fill about 123 wide on the 270
// track.
V lidarImportBar(float progress01) {
    const float done = std::clamp(progress01, 0.0f, 1.0f);
    return vstack({text(format("Importing grid\xE2\x80\xA6 %d%%", static_cast<int>(done * 100.0f)), font(10, Weight::medium),
                        Color::white(0.7f)),
                   zstack({empty().frame(kImportBarWidth, kImportBarHeight).background(Color::white(0.10f), Shape::rounded(3)),
                           empty().frame(kImportBarWidth * done, kImportBarHeight).background(emeraldAccent(), Shape::rounded(3))},
                          HAlign::leading)},
                  4, HAlign::leading);
}

}  // namespace

// Groups what acts on the terrain: the name of the imported grid, its vertical relief, the import
// and the blueprint export. The progress bar is added only during an import, so the export button
// moves down while one runs.
V FairwayMainView::lidarPanel() {
    std::vector<V> items{sectionHeader("LiDAR Real-Course Architect"),
                         paragraph("Import free public USGS 1-meter ASCII Grid (.asc) elevation surveys to play your actual local home course at home.",
                                   0.68f)};
    // The name is optional, and without one the row is left out rather than shown blank.
    if (vm_.activeLiDARName) items.push_back(infoRow("Active LiDAR DEM", *vm_.activeLiDARName));
    // The slider writes elevationExaggeration in place before the callback runs, which is why the
    // callback ignores its argument. The scale has to reach the terrain before the geometry is
    // rebuilt, or the rebuild would use the old relief.
    items.push_back(sliderRow("Elevation Relief", &vm_.elevationExaggeration, 0.4f, 2.2f, "\xC3\x97", [this](float) {
        // Holding a shared pointer keeps this terrain alive through the call even if the engine
        // changes to another one. There may be no terrain yet, so it is checked before use.
        std::shared_ptr<FairwayCourseTerrain> terrain = vm_.engine->currentTerrain();
        if (terrain) terrain->setElevationScale(vm_.elevationExaggeration);
        vm_.engine->rebuildCourseGeometry();
    }));
    // Decides both the button and the bar, so the bar appears in exactly those frames in which the
    // button is disabled.
    const bool importing = vm_.isImportingLiDAR;
    items.push_back(primaryAction("importlidar", "Import USGS LiDAR DEM (.asc)...", "square.and.arrow.down",
                                  font(12, Weight::semibold), [this] { vm_.importLiDARDEMPanel(); }, !importing));
    if (importing) items.push_back(lidarImportBar(vm_.lidarImportProgress()));
    items.push_back(secondaryAction("exportblueprint", "Export Course Blueprint (<4 KB)...", "square.and.arrow.up",
                                    font(11, Weight::medium), 0.08f, [this] { vm_.exportCourseBlueprintPanel(); }));
    return vstack(items, 12, HAlign::leading);
}

// Holds two independent exports. The video export locks its own button and changes its title while
// it runs; the replay export stays available meanwhile.
V FairwayMainView::broadcastPanel() {
    const bool exporting = vm_.isExportingVideo;
    std::vector<V> items{sectionHeader("1080p Shot-Tracer Broadcast Export"),
                         paragraph("Export smooth 3D shot-tracer MP4 highlight clips with royalty-free coastal audio directly on this computer.", 0.68f),
                         primaryAction("exportvideo", exporting ? "Encoding 1080p MP4..." : "Export Shot-Tracer MP4...", "film.fill",
                                       font(12, Weight::bold), [this] { vm_.exportShotTracerVideoPanel(); }, !exporting),
                         hdivider(FairwayStyle::kDivider),
                         sectionHeader("Replay Theatre (<50 KB)"),
                         paragraph("Save deterministic shot telemetry to replay or share online in under 1 KB.", 0.62f, 4),
                         secondaryAction("exportreplay", "Export Deterministic Replay...", "arrow.triangle.2.circlepath",
                                         font(11, Weight::semibold), 0.09f, [this] { vm_.exportDeterministicReplayPanel(); })};
    return vstack(items, 12, HAlign::leading);
}
