#pragma once
// The application type: start-up (GPU check, default hole, renderer, window, view model), the frame
// loop and quitting. One instance per process, on the main thread.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <optional>

#include "DuneloftPro/renderer/FairwayRenderEngine.h"
#include "platform/image/RgbaImage.h"
#include "platform/ui/UiLayout.h"

class AppWindow;
class FairwayViewModel;
class FairwayMainView;
class InteractiveFairwayView;
class ViewportTarget;
union SDL_Event;
namespace ui {
class UiContext;
}

class DuneloftApp {
public:
    // The fatal message of a machine that cannot run the renderer; the cause follows it.
    static constexpr const char* kFatalGpuMessage = "Duneloft Pro requires a GPU with OpenGL 3.3.";

    class StartupFailure : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct Options {
        uint16_t port = 921;        // the launch-monitor port (tests use 0)
        bool hiddenWindow = false;  // tests: the window is not shown on a desktop
        int width = 1440, height = 900;  // the window's first size
        // A still image for the centre stage in place of the live view; the simulator passes none.
        std::optional<PlatformImage::RgbaImage> staticViewportOverride;
    };

    // Start-up in order; throws StartupFailure with the real cause.
    explicit DuneloftApp(Options options);
    DuneloftApp();
    ~DuneloftApp();

    // The frame loop until the window closes (or, when maxSeconds > 0, that long); then quits
    // cleanly. Returns the exit status. With a hardware GPU and the window in sight it draws
    // continuously, paced by vsync; on a CPU renderer, or while the window is hidden or minimized,
    // it sleeps until an event or a task arrives and draws the 3D stage only when what it shows
    // has changed, reusing its last image otherwise.
    int run(double maxSeconds = 0);
    // One iteration of the loop (events, main queue, frame, swap); false once quitting.
    bool frame();
    // Whether the loop draws only on change (see run()).
    bool drawsOnDemand() const;
    // How many times the 3D stage was rendered (not reused) so far.
    uint64_t stageFramesRendered() const { return stageFrames_; }

    // Reads the next frame's pixels (RGBA, rows top to bottom) after it is drawn.
    void requestScreenshot() { screenshotRequested_ = true; }
    const std::vector<uint8_t>& screenshotRGBA() const { return screenshot_; }
    int screenshotWidth() const { return shotW_; }
    int screenshotHeight() const { return shotH_; }

    FairwayViewModel& vm() { return *vm_; }
    FairwayRenderEngine& engine() { return *engine_; }
    FairwayMainView& mainView() { return *mainView_; }
    AppWindow& window() { return *window_; }
    // Where the live view was placed in the last frame (window coordinates).
    ui::Rect stageRect() const { return stageRect_; }

private:
    void handleEvent(const SDL_Event& event);
    void drawFrame();
    bool frameWanted();

    std::unique_ptr<AppWindow> window_;
    std::shared_ptr<FairwayRenderEngine> engine_;
    std::shared_ptr<FairwayViewModel> vm_;
    std::unique_ptr<ui::UiContext> ui_;
    std::unique_ptr<FairwayMainView> mainView_;
    std::unique_ptr<InteractiveFairwayView> courseView_;
    std::unique_ptr<ViewportTarget> stageTarget_;
    bool softwareRenderer_ = false;
    // UI frames still to draw after input or a task, so hover, press and release settle.
    int uiFramesOwed_ = 0;
    // What the stage's last rendered image shows, and its size.
    std::optional<FairwayRenderEngine::StageState> lastStage_;
    int lastStageW_ = 0, lastStageH_ = 0;
    bool stageReused_ = false;
    bool idleWaited_ = false;   // the loop slept since the stage was last drawn
    bool fpsShownIdle_ = false;  // the frame-rate capsule was last drawn dimmed
    uint64_t stageFrames_ = 0;
    ui::Rect stageRect_;
    bool dragging_ = false;
    bool screenshotRequested_ = false;
    std::vector<uint8_t> screenshot_;
    int shotW_ = 0, shotH_ = 0;
};
