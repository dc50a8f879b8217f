/*
 * Builds the main window's widget tree from the view model: a top bar over three columns, with the
 * course stage in the middle. body() is the entry point and calls one builder for each part, and
 * each builder reads the model's current values as it runs. Taps go the other way: their handlers
 * change the model and then call syncEngineSettings. The stage shows either a region reserved for
 * the live view or a fixed picture, with the readouts laid over it.
 */
#include "DuneloftPro/shell/FairwayMainView.h"

#include <cmath>

#include "DuneloftPro/renderer/FairwayRenderEngine.h"
#include "DuneloftPro/shell/FairwayStyle.h"
#include "DuneloftPro/shell/FairwayViewModel.h"

using namespace ui;
using FairwayStyle::emeraldAccent;

namespace {

constexpr float kRailWidth = 256;
constexpr float kInspectorWidth = 298;
constexpr Color kRibbonBackground(0.042f, 0.065f, 0.06f);
// The translucent material behind the heads-up capsules.
constexpr Color kThinMaterial(0.08f, 0.11f, 0.10f, 0.62f);
// The frame-rate figure while the stage is idle.
constexpr float kIdleFpsOpacity = 0.45f;

// The UTF-8 bytes are spelled out, so the text does not depend on the encoding the compiler
// assumes for the source.
const std::string kDash = "\xE2\x80\x94";  // —
const std::string kMiddleDot = "\xC2\xB7";  // ·

}  // namespace

// These strings are both names and keys: tabFromRawValue compares against them, so changing one
// also changes which stored or passed text finds the tab. The final return covers a value outside
// the enumerators.
std::string FairwayMainView::rawValue(RightTab tab) {
    switch (tab) {
        case RightTab::telemetry: return "Shot Data";
        case RightTab::swingLab: return "Swing Lab";
        case RightTab::lidar: return "LiDAR";
        case RightTab::broadcast: return "Broadcast";
    }
    return "Shot Data";
}

// Inverts rawValue by trying each entry of kAllTabs, so a tab left out of that list cannot be
// found. The match is exact: "LiDAR" finds its tab, while "lidar" gives nullopt.
std::optional<FairwayMainView::RightTab> FairwayMainView::tabFromRawValue(const std::string& raw) {
    for (RightTab tab : kAllTabs) {
        if (rawValue(tab) == raw) return tab;
    }
    return std::nullopt;
}

FairwayMainView::FairwayMainView(FairwayViewModel& vm, std::function<void(const Rect&)> placeViewport,
                                 std::optional<PlatformImage::RgbaImage> staticViewportOverride)
    : vm_(vm), placeViewport_(std::move(placeViewport)), staticViewportOverride_(std::move(staticViewportOverride)) {}

FairwayMainView::~FairwayMainView() = default;

V FairwayMainView::body() {
    using namespace FairwayStyle;
    // The side columns have fixed widths and the stage takes what is left: in a window 1280 wide,
    // 1280 - 256 - 298 = 726, less the two dividers.
    V columns = hstack({scroll("##rail", leftCourseAndBagRail()).background(kColumnBackground).frame(kRailWidth),
                        vdivider(kDivider), centerCourseStage().maxSize(), vdivider(kDivider),
                        rightProInspector().background(kColumnBackground).frame(kInspectorWidth)},
                       0, VAlign::top);
    // The window background is the frame's clear colour, so the live view shows through the stage.
    return vstack({topBroadcastBar().maxWidth().background(kTopBarBackground), hdivider(kDivider), columns.maxSize()}, 0);
}

V FairwayMainView::topBroadcastBar() {
    const Color accent = emeraldAccent();
    V logo = zstack({empty().frame(26, 26).background(
                         Fill::linear(Color(0.14f, 0.86f, 0.56f), Color(0.08f, 0.54f, 0.38f), true), Shape::rounded(7)),
                     icon("figure.golf", font(13, Weight::bold), Color::black())});
    V titleBlock = hstack({logo, vstack({text("Duneloft Pro", font(13, Weight::bold)),
                                         text("Golf Simulator & LiDAR Course Studio", font(10), Color::white(0.55f))},
                                        1, HAlign::leading)},
                          9);

    std::vector<V> presetButtons;
    // Tap identifiers come from the preset's raw value, "preset0" to "preset3", which keeps them
    // distinct and the same from one build to the next.
    for (GolfCameraPreset preset : allGolfCameraPresets) {
        const bool selected = preset == vm_.cameraPreset;
        presetButtons.push_back(
            text(std::string(title(preset)), font(11, selected ? Weight::semibold : Weight::medium),
                 selected ? Color::white() : Color::white(0.68f))
                .padding(9, 5)
                .background(selected ? accent.opacity(0.26f) : Color::clear(), Shape::rounded(6))
                .onTap("preset" + std::to_string(id(preset)), [this, preset] {
                    // The handler runs after this loop has ended, so it holds its own copy of the
                    // preset. The model is set before the sync, which takes no arguments and so
                    // cannot be told the new choice directly.
                    vm_.cameraPreset = preset;
                    vm_.syncEngineSettings();
                }));
    }
    V strip = hstack(presetButtons, 3)
                  .padding(3)
                  .background(Color::white(0.05f), Shape::rounded(8))
                  .stroke(Color::white(0.08f), 1, Shape::rounded(8));

    // Read once for the colours of this build; the tap handler reads the model again.
    const bool slopeOn = vm_.showGreenSlopeHeatmap;
    V slope = label("Slope Grid", "grid", font(11, Weight::medium))
                  .padding(10, 6)
                  .background(slopeOn ? accent.opacity(0.28f) : Color::white(0.07f), Shape::capsule())
                  .stroke(slopeOn ? accent : Color::clear(), 1, Shape::capsule())
                  .onTap("slopegrid", [this] {
                      // Flips the model's present value, not the one captured at build time, so
                      // two taps before a rebuild cancel out.
                      vm_.showGreenSlopeHeatmap = !vm_.showGreenSlopeHeatmap;
                      vm_.syncEngineSettings();
                  });
    // The dot is in the accent colour while openConnectActive is set and orange otherwise; the
    // port is shown in both cases.
    V chip = hstack({circle(7, vm_.openConnectActive ? accent : Color::orange()),
                     text(format("LM :%u", static_cast<unsigned>(vm_.openConnectPort)), font(11, Weight::semibold, true))},
                    5)
                 .padding(10, 6)
                 .background(Color::white(0.07f), Shape::capsule());

    // A spacer on each side of the strip takes up the spare width, pushing the title block and the
    // right-hand controls to the edges.
    return hstack({titleBlock, spacer(8), strip, spacer(8), hstack({slope, chip}, 8)}, 14).padding(16, 10);
}

// Shows whole miles per hour, rounded by the format: 7.6 gives "Wind 8 mph".
std::string FairwayMainView::holeCapsuleWind(double windMPH) { return format("Wind %.0f mph", windMPH); }

// Rounds to the nearest whole number, so 59.6 gives "60 FPS". NaN, infinities and anything beyond
// a billion either way show as 0, which also keeps the conversion to long long within range.
std::string FairwayMainView::fpsText(double liveFPS) {
    double rounded = std::isfinite(liveFPS) ? std::round(liveFPS) : 0.0;
    if (rounded > 1e9 || rounded < -1e9) rounded = 0.0;
    return std::to_string(static_cast<long long>(rounded)) + " FPS";
}

V FairwayMainView::centerCourseStage() {
    const Color accent = emeraldAccent();
    const ChampionshipCourseBlueprint& hole = vm_.activeCourse();
    V dot = text(kMiddleDot, font(11), Color::white(0.4f));
    V holeCapsule =
        hstack({text(hole.name, font(12, Weight::bold)), dot,
                text("Par " + std::to_string(hole.par), font(11, Weight::semibold), accent), dot,
                text(std::to_string(hole.yardage) + " yds", font(11, Weight::regular, true)), dot,
                text(holeCapsuleWind(vm_.windMPH), font(11, Weight::regular, true), Color::white(0.75f))},
               8)
            .padding(12, 7)
            .background(kThinMaterial, Shape::capsule())
            .stroke(Color::white(0.16f), 1, Shape::capsule());
    // While the stage rests the capsule keeps the last measured rate, dimmed: it is not a live figure.
    const bool stageIdle = vm_.engine && vm_.engine->stageIdle();
    // Without an engine stageIdle is false, so the figure appears at full strength.
    V fpsCapsule = text(fpsText(vm_.liveFPS), font(11, Weight::bold, true), stageIdle ? accent.opacity(kIdleFpsOpacity) : accent)
                       .padding(10, 6)
                       .background(kThinMaterial, Shape::capsule());
    V topRow = hstack({holeCapsule, spacer(), fpsCapsule}).padding(14);

    // The spacer takes the free height, holding the top row up and pushing a banner, when there is
    // one, to the bottom of the stage.
    std::vector<V> hud{topRow, spacer()};
    if (vm_.statusBanner) {
        hud.push_back(hstack({text(*vm_.statusBanner, font(11, Weight::semibold))
                                  .padding(12, 6)
                                  .background(Color::black(0.72f), Shape::capsule())
                                  .stroke(accent.opacity(0.45f), 1, Shape::capsule()),
                              spacer()})
                          .padding(14, 0, 14, 10));
    }
    // By default the picture is only a reserved area, and the callback given to the constructor
    // handles its rectangle. A static override replaces it below, and the callback is then not
    // part of the tree.
    V picture = region(placeViewport_);
    if (staticViewportOverride_) {
        // The texture is made at the first build that needs it and then reused, which avoids an
        // upload on every build. It is kept in a member because the tree refers to it only by id,
        // so it must outlive this call.
        if (!overrideTexture_) {
            const auto& img = *staticViewportOverride_;
            overrideTexture_ = std::make_unique<UiTexture>(img.pixels, static_cast<int>(img.width), static_cast<int>(img.height));
        }
        picture = imageFill(overrideTexture_->id(), static_cast<float>(overrideTexture_->width()),
                            static_cast<float>(overrideTexture_->height()));
    }
    // The readouts come after the picture in the stack so that they lie on top of it.
    V stage = zstack({picture, vstack(hud, 8).maxSize()});
    return vstack({stage.maxSize(), hdivider(Color::white(0.08f)), telemetryRibbon()}, 0);
}

// Formats the last shot as tiles in display order. Before the first shot each value is a dash,
// while titles and units stay, so the ribbon keeps its layout.
std::vector<FairwayMainView::Tile> FairwayMainView::ribbonTiles(const FairwayViewModel& vm) {
    const auto& s = vm.lastShot;
    // Without a shot the number is ignored and the dash returned. Arguments are evaluated before
    // the call, so each one below still has to test s before reading a field.
    auto f = [&](const char* fmt, double v) { return s ? format(fmt, v) : kDash; };
    std::string spin = kDash;
    if (s) {
        // Spin drops its fraction, unlike the other tiles, which round: 2750.9 shows as 2750.
        // Converting a double outside the range of long long is undefined, so the limits are
        // tested first; 9.2e18 lies just below the type's maximum of about 9.22e18.
        double v = s->totalSpinRPM;
        // Toward zero; figures outside any integer's range show as the saturated value.
        long long iv = !std::isfinite(v) ? 0 : v >= 9.2e18 ? INT64_MAX : v <= -9.2e18 ? INT64_MIN : static_cast<long long>(v);
        spin = std::to_string(iv);
    }
    // Offline always carries its sign, so 4.2 shows as "+4.2" and -4.2 as "-4.2", keeping the two
    // sides apart. The last field selects the accent colour, used for carry and total.
    return {
        {"CARRY", f("%.1f", s ? s->carryYards : 0), "yds", true},
        {"TOTAL", f("%.1f", s ? s->totalYards : 0), "yds", true},
        {"BALL SPEED", f("%.1f", s ? s->ballSpeedMPH : 0), "mph", false},
        {"LAUNCH", f("%.1f\xC2\xB0", s ? s->launchAngleDeg : 0), "VLA", false},
        {"SPIN", spin, "rpm", false},
        {"APEX", f("%.0f", s ? s->apexFeet : 0), "ft", false},
        {"OFFLINE", f("%+.1f", s ? s->offlineYards : 0), "yds", false},
        {"SMASH", f("%.2f", s ? s->smashFactor : 0), "ratio", false},
    };
}

V FairwayMainView::telemetryRibbon() {
    std::vector<V> tiles;
    // The tiles are formatted anew at each build, so a new shot appears at the next one.
    for (const Tile& t : ribbonTiles(vm_)) tiles.push_back(metricTile(t.title, t.value, t.unit, t.highlight));
    return hstack(tiles, 12).padding(14, 10).maxWidth().background(kRibbonBackground);
}

V FairwayMainView::metricTile(const std::string& title, const std::string& value, const std::string& unit, bool highlight) {
    const Color accent = emeraldAccent();
    V content = vstack({text(title, font(9, Weight::bold), Color::white(0.48f)),
                        // Narrow tiles shrink value and unit together rather than cut either.
                        fitWidth(hstack({text(value, font(15, Weight::heavy, true), highlight ? accent : Color::white()),
                                         text(unit, font(9, Weight::medium), Color::white(0.5f))},
                                        4, VAlign::firstBaseline))},
                       4, HAlign::leading);
    // Each tile may widen to share the ribbon, with its text held at the leading edge.
    // Highlighting changes only colours, so it does not affect the size.
    return content.maxWidth(HAlign::leading)
        .padding(10, 8)
        .background(Color::white(0.04f), Shape::rounded(8))
        .stroke(highlight ? accent.opacity(0.32f) : Color::white(0.06f), 1, Shape::rounded(8));
}
