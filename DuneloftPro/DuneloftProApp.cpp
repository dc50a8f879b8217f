#include "DuneloftPro/DuneloftProApp.h"

#include <cmath>
#include <cstdlib>

#include "DuneloftPro/course/FairwayCourseTerrain.h"
#include "DuneloftPro/renderer/FairwayRenderEngine.h"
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

namespace {

std::shared_ptr<FileChooser> desktopFileChooser() {
    std::string zenity = ZenityFileChooser::findZenity();
    if (!zenity.empty() && (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"))) {
        return std::make_shared<ZenityFileChooser>(zenity);
    }
    const char* home = std::getenv("HOME");
    return std::make_shared<InAppFileBrowser>(home ? home : "/");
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
    try {
        window_ = std::make_unique<AppWindow>(wo);
    } catch (const AppWindow::Unavailable& e) {
        throw StartupFailure(e.what());
    }

    vm_ = FairwayViewModel::create(engine_, true, options.port);
    vm_->setFileChooser(desktopFileChooser());

    ui_ = std::make_unique<ui::UiContext>(window_->sdlWindow(), window_->glContext());
    mainView_ = std::make_unique<FairwayMainView>(*vm_, [this](const ui::Rect& r) { stageRect_ = r; },
                                                  std::move(options.staticViewportOverride));
    courseView_ = std::make_unique<InteractiveFairwayView>(engine_);
    stageTarget_ = std::make_unique<ViewportTarget>();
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

int DuneloftApp::run() {
    while (frame()) {
    }
    return 0;
}

bool DuneloftApp::frame() {
    return window_->step([this](const SDL_Event& e) { handleEvent(e); }, [this] { drawFrame(); });
}

void DuneloftApp::handleEvent(const SDL_Event& event) {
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
    ui_->beginFrame();
    ui::setInputEnabled(!modal);
    ui::layout(mainView_->body(), {0, 0, static_cast<float>(winW), static_cast<float>(winH)});
    ui::setInputEnabled(true);
    if (chooser) chooser->drawFrame();

    // The live view fills the stage; the panels and the heads-up display are drawn over it.
    const int sx = static_cast<int>(std::lround(stageRect_.x * scale));
    const int sy = static_cast<int>(std::lround(stageRect_.y * scale));
    const int sw = static_cast<int>(std::lround(stageRect_.w * scale));
    const int sh = static_cast<int>(std::lround(stageRect_.h * scale));
    if (sw > 0 && sh > 0 && stageTarget_->resize(sw, sh)) {
        courseView_->drawFrame(sw, sh, stageTarget_->framebuffer());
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
