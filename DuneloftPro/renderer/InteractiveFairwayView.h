#pragma once
// The live 3D course view of the window's centre stage, independent of the window toolkit: the
// window forwards mouse events and calls drawFrame() once per frame with its GL context current.
//
// Drawing: the view renders into its own 4x multisampled framebuffer (BGRA colour, 32-bit float
// depth) of the drawable's size and resolves it into the target framebuffer (0, the window's own
// back buffer, unless told otherwise); the window's context needs no multisampling or depth of its
// own. The view compiles its programs and uploads meshes in the window's context on first use.
//
// Orbit: a drag turns the renderer's camera; points are in view coordinates with y growing
// upward (a toolkit with y growing downward passes height - y).
//
// Threads: main thread only, with the window's GL context current for drawFrame() and for the
// destructor (which deletes the view's GL objects).
#include <cstdint>
#include <memory>
#include <optional>

class CourseGpuResources;
class FairwayRenderEngine;
class MultisampleFramebuffer;

class InteractiveFairwayView {
public:
    struct Point {
        double x = 0;
        double y = 0;
    };

    // The view holds `engine` weakly: a view outliving the renderer draws nothing.
    explicit InteractiveFairwayView(std::weak_ptr<FairwayRenderEngine> engine = {});
    ~InteractiveFairwayView();
    InteractiveFairwayView(const InteractiveFairwayView&) = delete;
    InteractiveFairwayView& operator=(const InteractiveFairwayView&) = delete;

    std::weak_ptr<FairwayRenderEngine> fairwayEngine;
    std::optional<Point> lastPt;

    void mouseDown(Point point);
    // Yaw -= 0.006 rad a point to the right; pitch += 0.005 a point upward, kept in -0.5..1.2.
    void mouseDragged(Point point);
    void mouseUp();

    // One frame of drawableWidth x drawableHeight pixels into `targetFramebuffer`; asks the
    // engine to draw (nothing happens once the engine is gone).
    void drawFrame(int drawableWidth, int drawableHeight, uint32_t targetFramebuffer = 0);

    // --- For the engine's draw(): the frame's target, bound and cleared, or null to skip the frame.
    CourseGpuResources* beginFrame();
    // Resolves the samples into the target framebuffer.
    void present();
    int drawableWidth() const { return width_; }
    int drawableHeight() const { return height_; }

private:
    std::unique_ptr<CourseGpuResources> gpu_;
    bool gpuFailed_ = false;
    MultisampleFramebuffer* frame_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    uint32_t target_ = 0;
};
