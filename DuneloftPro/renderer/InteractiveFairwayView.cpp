/*
 * Turns mouse drags into camera offsets on the engine and lends the engine a framebuffer to draw
 * each frame into. drawFrame records the size and target, then hands the view to the engine's
 * draw, for which beginFrame prepares the framebuffer and present delivers it. The recorded values
 * and the current frame pointer link these calls, so present has an effect only after a successful
 * beginFrame.
 */
#include "DuneloftPro/renderer/InteractiveFairwayView.h"

#include "platform/core/Log.h"

#include <algorithm>
#include <utility>

#include <epoxy/gl.h>

#include "DuneloftPro/renderer/CourseGpuResources.h"
#include "DuneloftPro/renderer/FairwayRenderEngine.h"

InteractiveFairwayView::InteractiveFairwayView(std::weak_ptr<FairwayRenderEngine> engine)
    : fairwayEngine(std::move(engine)) {}

// Defined here because deleting the GPU resources needs their complete type, which the header only
// forward-declares.
InteractiveFairwayView::~InteractiveFairwayView() = default;

void InteractiveFairwayView::mouseDown(Point point) { lastPt = point; }

void InteractiveFairwayView::mouseDragged(Point point) {
    if (lastPt) {
        const auto dx = static_cast<float>(point.x - lastPt->x);
        const auto dy = static_cast<float>(point.y - lastPt->y);
        if (auto engine = fairwayEngine.lock()) {
            // Dragging 100 points right adds -0.6 to the yaw. Dragging 100 points up from a pitch
            // of 1.0 gives 1.5, which is clamped to 1.2.
            engine->orbitYawOffset.store(engine->orbitYawOffset.load() + dx * -0.006f);
            engine->orbitPitchOffset.store(std::clamp(engine->orbitPitchOffset.load() + dy * 0.005f, -0.5f, 1.2f));
        }
    }
    // Each move is measured from the previous one, so the point advances even when the engine is
    // gone.
    lastPt = point;
}

void InteractiveFairwayView::mouseUp() { lastPt.reset(); }

void InteractiveFairwayView::drawFrame(int drawableWidth, int drawableHeight, uint32_t targetFramebuffer) {
    width_ = drawableWidth;
    height_ = drawableHeight;
    target_ = targetFramebuffer;
    if (auto engine = fairwayEngine.lock()) engine->draw(*this);
}

CourseGpuResources* InteractiveFairwayView::beginFrame() {
    // Cleared first, so that after a skipped frame present() finds nothing to resolve.
    frame_ = nullptr;
    if (width_ < 1 || height_ < 1 || gpuFailed_) return nullptr;
    try {
        if (!gpu_) gpu_ = std::make_unique<CourseGpuResources>();
        frame_ = &gpu_->framebuffer(width_, height_);
    } catch (const GpuError& e) {
        // A context that cannot compile the program will not learn to; stop trying. A framebuffer
        // size the driver refuses is retried with the next size.
        if (!gpu_) {
            gpuFailed_ = true;
            Log::error("InteractiveFairwayView", std::string("the course view cannot draw: ") + e.what());
        } else {
            static Log::RateLimit limit;
            limit.write(Log::Level::warning, "InteractiveFairwayView",
                        "no framebuffer of " + std::to_string(width_) + " x " + std::to_string(height_) + ": " + e.what());
        }
        return nullptr;
    }
    frame_->bindForDrawing();
    // glClear obeys the depth mask: with depth writes left off by an earlier pass, the old depth
    // values would survive.
    glDepthMask(GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    return gpu_.get();
}

void InteractiveFairwayView::present() {
    if (!frame_) return;
    frame_->resolveInto(target_);
    glBindFramebuffer(GL_FRAMEBUFFER, target_);
    frame_ = nullptr;
}
