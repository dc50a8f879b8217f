#pragma once
// The application's one window: a top bar over three columns (course-and-club rail, centre stage with
// the live 3D view and telemetry ribbon, inspector). Immediate mode: body() is rebuilt from the view
// model every frame; the only state of its own is the inspector tab. Main thread only.
#include <functional>
#include <optional>
#include <string>

#include <memory>
#include <vector>

#include "platform/image/RgbaImage.h"
#include "platform/ui/UiLayout.h"
#include "platform/ui/UiTexture.h"

class FairwayViewModel;

class FairwayMainView {
public:
    enum class RightTab { telemetry, swingLab, lidar, broadcast };
    static constexpr RightTab kAllTabs[] = {RightTab::telemetry, RightTab::swingLab, RightTab::lidar, RightTab::broadcast};
    static std::string rawValue(RightTab tab);
    static std::optional<RightTab> tabFromRawValue(const std::string& raw);

    // `placeViewport` receives the live view's rectangle each frame (window coordinates). With a
    // still image the centre stage shows it instead of the live view (the application passes none).
    FairwayMainView(FairwayViewModel& vm, std::function<void(const ui::Rect&)> placeViewport,
                    std::optional<PlatformImage::RgbaImage> staticViewportOverride = std::nullopt);
    ~FairwayMainView();

    // The whole window's layout for this frame.
    ui::V body();

    RightTab rightTab = RightTab::telemetry;

    // Texts shown by the centre stage, as functions of the view model, for reuse and tests.
    static std::string holeCapsuleWind(double windMPH);
    static std::string fpsText(double liveFPS);
    struct Tile {
        std::string title, value, unit;
        bool highlight;
    };
    static std::vector<Tile> ribbonTiles(const FairwayViewModel& vm);
    // The rail's hole header and how many holes it lists (every hole counts; at most eight rows).
    static std::string courseHeaderTitle(const FairwayViewModel& vm);
    static size_t listedHoleCount(const FairwayViewModel& vm);
    // Where the rail's hole row i was placed in the last frame (empty when it has no row).
    ui::Rect holeRowRect(size_t i) const { return i < holeRows_.size() ? holeRows_[i] : ui::Rect{}; }

private:
    ui::V topBroadcastBar();
    ui::V centerCourseStage();
    ui::V telemetryRibbon();
    ui::V metricTile(const std::string& title, const std::string& value, const std::string& unit, bool highlight);
    ui::V leftCourseAndBagRail();
    ui::V clubButton(const std::string& code, const std::string& label);
    ui::V rightProInspector();
    ui::V telemetryPanel();
    ui::V swingLabPanel();
    ui::V lidarPanel();
    ui::V broadcastPanel();
    ui::V infoRow(const std::string& label, const std::string& value);

    FairwayViewModel& vm_;
    std::function<void(const ui::Rect&)> placeViewport_;
    std::optional<PlatformImage::RgbaImage> staticViewportOverride_;
    std::unique_ptr<ui::UiTexture> overrideTexture_;  // made on first use, with the window's context
    // Slider bindings in single precision for the double-precision settings.
    float windBinding_ = 0, stimpBinding_ = 0;
    std::vector<ui::Rect> holeRows_;
};
