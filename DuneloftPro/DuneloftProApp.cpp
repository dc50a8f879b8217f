#include "DuneloftPro/DuneloftProApp.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "DuneloftPro/course/FairwayCourseTerrain.h"
#include "DuneloftPro/renderer/FairwayRenderEngine.h"
#include "DuneloftPro/renderer/FairwayViewportView.h"
#include "DuneloftPro/renderer/InteractiveFairwayView.h"
#include "DuneloftPro/shell/FairwayMainView.h"
#include "DuneloftPro/shell/FairwayStyle.h"
#include "DuneloftPro/shell/FairwayViewModel.h"
#include "platform/dialogs/InAppFileBrowser.h"
#include "platform/dialogs/ZenityFileChooser.h"
#include "platform/gpu/ViewportTarget.h"
#include "platform/gpu/WindowFramebuffer.h"
#include "platform/ui/UiContext.h"
#include "platform/window/AppWindow.h"
#include "platform/window/MainQueue.h"

namespace {

// UI frames drawn after each event or task: ImGui settles hover, press and release over a few.
constexpr int kSettleFrames = 3;
// The longest sleep of an idle loop before it looks again whether the window was hidden or shown.
constexpr int kIdleWaitMs = 250;

std::shared_ptr<FileChooser> desktopFileChooser(const AppWindow& window) {
    auto folders = std::make_shared<FilePanelFolders>();
    std::string zenity = ZenityFileChooser::findZenity();
    if (!zenity.empty() && (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"))) {
        return std::make_shared<ZenityFileChooser>(zenity, window.x11WindowId(), folders);
    }
    return std::make_shared<InAppFileBrowser>(folders);
}

}  // namespace

DuneloftApp::DuneloftApp() : DuneloftApp(Options{}) {}

DuneloftApp::DuneloftApp(Options options) {
    // The default hole: the first built-in hole, no grid, relief 1.0.
    auto terrain = std::make_shared<FairwayCourseTerrain>(FairwayCourseTerrain::championshipCatalog().front());
    terrain->setElevationScale(1.0f);

    std::string failure;
    engine_ = FairwayRenderEngine::create(terrain, {}, &failure);
    if (!engine_) throw StartupFailure("renderer: " + failure);

    AppWindow::Options wo;
    wo.title = "Duneloft Pro";
    wo.hidden = options.hiddenWindow;
    wo.width = options.width;
    wo.height = options.height;
    try {
        window_ = std::make_unique<AppWindow>(wo);
    } catch (const AppWindow::Unavailable& e) {
        throw StartupFailure(e.what());
    }

    vm_ = FairwayViewModel::create(engine_, true, options.port);
    vm_->setFileChooser(desktopFileChooser(*window_));

    ui_ = std::make_unique<ui::UiContext>(window_->sdlWindow(), window_->glContext());
    mainView_ = std::make_unique<FairwayMainView>(*vm_, [this](const ui::Rect& r) { stageRect_ = r; },
                                                  std::move(options.staticViewportOverride));
    courseView_ = FairwayViewportView{engine_}.makeView();
    stageTarget_ = std::make_unique<ViewportTarget>();
    softwareRenderer_ = WindowFramebuffer::isSoftwareRenderer();
    uiFramesOwed_ = kSettleFrames;
    window_->raise();
}

DuneloftApp::~DuneloftApp() {
    // Threads first (server, video export), then GL objects while the window's context is current.
    if (vm_) vm_->shutdown();
    if (window_) window_->makeCurrent();
    courseView_.reset();
    stageTarget_.reset();
    ui_.reset();
    mainView_.reset();
    vm_.reset();
    engine_.reset();
    window_.reset();
}

int DuneloftApp::run(double maxSeconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (;;) {
        int waitMs = kIdleWaitMs;
        if (maxSeconds > 0) {
            const double left = maxSeconds - std::chrono::duration<double>(Clock::now() - start).count();
            if (left <= 0) break;
            waitMs = std::clamp(static_cast<int>(left * 1000.0), 1, kIdleWaitMs);
        }
        if (drawsOnDemand() && !frameWanted()) {
            idleWaited_ = true;  // the stage rested: its next frame starts a new rate measurement
            if (!window_->waitForEvent(waitMs)) continue;
        }
        if (!frame()) break;
    }
    return 0;
}

bool DuneloftApp::drawsOnDemand() const { return softwareRenderer_ || window_->isHiddenOrMinimized(); }

bool DuneloftApp::frameWanted() {
    if (uiFramesOwed_ > 0 || screenshotRequested_ || MainQueue::shared().pending() > 0) return true;
    if (!lastStage_) return true;
    // The frame-rate capsule dims once the stage has rested for a while.
    if (engine_->stageIdle() != fpsShownIdle_) return true;
    const FairwayRenderEngine::StageState now = engine_->stageState();
    return now.animating || now != *lastStage_;
}

bool DuneloftApp::frame() {
    if (MainQueue::shared().pending() > 0) uiFramesOwed_ = std::max(uiFramesOwed_, kSettleFrames);
    const bool running = window_->step([this](const SDL_Event& e) { handleEvent(e); }, [this] { drawFrame(); });
    if (uiFramesOwed_ > 0) --uiFramesOwed_;
    return running;
}

void DuneloftApp::handleEvent(const SDL_Event& event) {
    uiFramesOwed_ = kSettleFrames;
    ui_->processEvent(event);
    FileChooser* chooser = vm_->fileChooser();
    if (chooser && chooser->isOpen()) {
        dragging_ = false;
        return;
    }
    const auto pointer = AppWindow::pointerEvent(event);
    if (!pointer) return;
    const InteractiveFairwayView::Point point{static_cast<double>(pointer->x - stageRect_.x),
                                              stageRect_.h - (pointer->y - stageRect_.y)};
    switch (pointer->kind) {
        case AppWindow::PointerEvent::Kind::leftDown:
            if (stageRect_.contains(pointer->x, pointer->y)) {
                dragging_ = true;
                courseView_->mouseDown(point);
            }
            break;
        case AppWindow::PointerEvent::Kind::motion:
            if (dragging_) courseView_->mouseDragged(point);
            break;
        case AppWindow::PointerEvent::Kind::leftUp:
            if (dragging_) {
                dragging_ = false;
                courseView_->mouseUp();
            }
            break;
    }
}

void DuneloftApp::drawFrame() {
    int fbW = 0, fbH = 0, winW = 0, winH = 0;
    window_->drawableSize(fbW, fbH);
    window_->windowSize(winW, winH);
    const float scale = winW > 0 ? static_cast<float>(fbW) / static_cast<float>(winW) : 1.0f;

    const ui::Color bg = FairwayStyle::kWindowBackground;
    WindowFramebuffer::clear(fbW, fbH, bg.r, bg.g, bg.b);

    FileChooser* chooser = vm_->fileChooser();
    const bool modal = chooser && chooser->isOpen();
    // The tree is built before the frame begins, so the characters of its texts are in the font
    // atlas when it is drawn.
    fpsShownIdle_ = engine_->stageIdle();
    const ui::V root = mainView_->body();
    ui_->beginFrame();
    ui::setInputEnabled(!modal);
    ui::layout(root, {0, 0, static_cast<float>(winW), static_cast<float>(winH)});
    ui::setInputEnabled(true);
    // A file panel is open (drawn next, or another program's over the window): dim what is behind it.
    if (modal) ui::dimWindow();
    if (chooser) chooser->drawFrame();

    // The live view fills the stage; the panels and the heads-up display are drawn over it.
    const int sx = static_cast<int>(std::lround(stageRect_.x * scale));
    const int sy = static_cast<int>(std::lround(stageRect_.y * scale));
    const int sw = static_cast<int>(std::lround(stageRect_.w * scale));
    const int sh = static_cast<int>(std::lround(stageRect_.h * scale));
    if (sw > 0 && sh > 0 && stageTarget_->resize(sw, sh)) {
        // On demand the stage keeps its last image until what it shows changes.
        const FairwayRenderEngine::StageState state = engine_->stageState();
        const bool render = !drawsOnDemand() || !lastStage_ || state.animating || state != *lastStage_ ||
                            sw != lastStageW_ || sh != lastStageH_;
        if (render) {
            if (stageReused_ || idleWaited_) engine_->resumeFrameClock();
            courseView_->drawFrame(sw, sh, stageTarget_->framebuffer());
            lastStage_ = engine_->stageState();
            lastStageW_ = sw;
            lastStageH_ = sh;
            stageReused_ = false;
            idleWaited_ = false;
            ++stageFrames_;
        } else {
            stageReused_ = true;
        }
        stageTarget_->blitToWindow(sx, sy, fbH);
    }
    WindowFramebuffer::bind(fbW, fbH);
    ui_->endFrame();

    if (screenshotRequested_) {
        screenshotRequested_ = false;
        shotW_ = fbW;
        shotH_ = fbH;
        screenshot_ = WindowFramebuffer::readRGBA(fbW, fbH);
    }
}
