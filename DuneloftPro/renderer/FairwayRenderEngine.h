#pragma once
// The course renderer: keeps the current terrain and its meshes and draws sky, lit course, props,
// ball and the growing shot tracer from one of four camera presets, on screen (through
// InteractiveFairwayView) and offscreen (BGRA frames, PNG stills, the shot-tracer video).
//
// GPU: OpenGL 3.3 core. The engine owns a headless EGL context of its own, its "device", on which
// it compiles the shader program at creation and renders offscreen frames when the calling thread
// has no headless context current. Every GL context that draws the course (the window's, the
// engine's, a video export's) compiles its own programs and uploads its own copies of the meshes;
// no GL object is shared between contexts or threads. The CPU meshes are immutable and shared.
//
// Threads and locking:
// - `lock` guards `terrain`, the terrain, prop and tracer meshes with their counts,
//   `activeShotPoints` and `ballAnimProgress`. It is held only to copy or swap those (never while
//   building a mesh, touching GL or calling out) and never nested. Callers outside the engine
//   (the view model after a shot, the relief control) take it the same way.
// - `cameraPreset`, `showGreenSlopeHeatmap`, `aimYawRad`, `orbitYawOffset` and `orbitPitchOffset`
//   are written on the main thread without the lock and read by every frame, including a video
//   export's frames on its own thread; they are atomics, so a change shows in the next frame.
// - `onFPSUpdate` is set and called on the main thread only (through MainQueue).
// - draw() and the mesh rebuilds run on the main thread; renderOffscreenBGRA() on any thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DuneloftPro/course/CourseTheme.h"
#include "DuneloftPro/course/FairwayCourseTerrain.h"
#include "DuneloftPro/renderer/CourseMesh.h"
#include "DuneloftPro/renderer/CourseMeshBuilder.h"
#include "DuneloftPro/renderer/CourseUniforms.h"
#include "DuneloftPro/renderer/GolfCameraPreset.h"
#include "DuneloftPro/renderer/RendererMath.h"
#include "KestruneLaunchMonitorIO/GolfSurfaceLie.h"

class CourseGpuResources;
struct CourseFramePlan;
class HeadlessGpuContext;
class InteractiveFairwayView;

// One rendered frame in memory: 8 bits a component, 32 bits a pixel, rows of width x 4 bytes top
// to bottom, B, G, R, A in memory. Alpha is 1 everywhere, so premultiplied and straight agree.
struct CourseFrameImage {
    int width = 0;
    int height = 0;
    size_t bytesPerRow = 0;
    std::vector<uint8_t> bgra;
};

class FairwayRenderEngine : public std::enable_shared_from_this<FairwayRenderEngine> {
public:
    using Point3 = std::array<float, 3>;
    // Seconds on a steady clock; tests pass their own.
    using Clock = std::function<double()>;

    struct CameraPose {
        RendererMath::Float3 eye;
        RendererMath::Float3 target;
    };

    // Creates the engine's headless context, compiles the shader program, builds the ball and the
    // course meshes. Returns null when the context or the program cannot be made (with the reason
    // in `failure` when given). Call it before the window's GL context is current (start-up does):
    // a headless context current on the thread is put back, a window's may not be.
    static std::shared_ptr<FairwayRenderEngine> create(std::shared_ptr<FairwayCourseTerrain> initialTerrain,
                                                      Clock clock = {}, std::string* failure = nullptr);
    ~FairwayRenderEngine();
    FairwayRenderEngine(const FairwayRenderEngine&) = delete;
    FairwayRenderEngine& operator=(const FairwayRenderEngine&) = delete;

    // --- Guarded by `lock`.
    std::mutex lock;
    std::shared_ptr<FairwayCourseTerrain> terrain;
    std::shared_ptr<const CourseMesh> terrainMesh;  // absent when empty
    size_t terrainIndexCount = 0;
    std::shared_ptr<const CourseMesh> propsMesh;
    size_t propsIndexCount = 0;
    std::shared_ptr<const CourseMesh> tracerMesh;
    size_t tracerVertexCount = 0;
    std::vector<Point3> activeShotPoints;  // metres
    float ballAnimProgress = 1.0f;         // 0..1

    // --- Written once at creation.
    std::shared_ptr<const CourseMesh> ballMesh;
    size_t ballIndexCount = 0;

    // --- Main-thread settings, read by every frame on any thread.
    std::atomic<GolfCameraPreset> cameraPreset{GolfCameraPreset::teeBroadcast};
    std::atomic<bool> showGreenSlopeHeatmap{false};
    std::atomic<float> aimYawRad{0.0f};
    std::atomic<float> orbitYawOffset{0.0f};
    std::atomic<float> orbitPitchOffset{0.0f};
    // Called on the main queue about every 0.5 s of frames drawn one after another, with their
    // rate in frames per second; nothing is reported while the stage is idle.
    std::function<void(double)> onFPSUpdate;
    // The stage is idle after this long without an on-screen frame.
    static constexpr double kIdleSeconds = 1.0;
    // Seconds since the last on-screen frame was drawn (infinite before the first). Main thread.
    double secondsSinceLastFrame() const;
    bool stageIdle() const { return secondsSinceLastFrame() >= kIdleSeconds; }

    // Makes `newTerrain` current, clears the shot points and the tracer, then rebuilds the course.
    void setTerrain(std::shared_ptr<FairwayCourseTerrain> newTerrain);
    // The current terrain, read under the lock.
    std::shared_ptr<FairwayCourseTerrain> currentTerrain();
    // Sets the shot points and restarts the reveal (animate) or shows it whole, then rebuilds the tracer.
    void setShotTrajectory(std::vector<Point3> points, bool animate);

    // Rebuilds terrain and prop meshes from the current terrain outside the lock and swaps them in
    // under it (a frame meanwhile shows the previous meshes). Main thread.
    void rebuildCourseGeometry();
    // Builds the unit ball sphere (once, at creation).
    void buildBallMesh();
    // Replaces the tracer ribbon; fewer than 2 points clear it.
    void rebuildTracerRibbon(const std::vector<Point3>& points);
    static CourseMeshBuilder::SurfaceColorAndTag surfaceColorAndTag(GolfSurfaceLie lie, CourseTheme theme);

    // The on-screen frame (main thread, the view's context current): advances the reveal by
    // 0.34 per second of clamped frame time, draws into the view's target and counts the frame
    // for the frame rate. A view without a drawable (size 0, no GL resources) skips the frame.
    void draw(InteractiveFairwayView& view);

    // Everything an on-screen frame's picture depends on but the clock: equal states draw equal
    // frames (clouds and waves aside), so a window on a CPU renderer can keep its last frame.
    struct StageState {
        const void* terrain = nullptr;
        const void* terrainMesh = nullptr;
        const void* propsMesh = nullptr;
        const void* tracerMesh = nullptr;
        size_t tracerVertexCount = 0;
        size_t shotPoints = 0;
        float progress = 1.0f;
        GolfCameraPreset preset = GolfCameraPreset::teeBroadcast;
        bool heatMap = false;
        float aim = 0, yaw = 0, pitch = 0;
        bool animating = false;  // the reveal is still running: the next frame differs
        bool operator==(const StageState&) const = default;
    };
    StageState stageState();
    // After a pause in on-screen frames that was meant (nothing changed, or the loop slept), the
    // next frame neither jumps the reveal nor counts the pause against the frame rate.
    void resumeFrameClock();

    // Draws one frame into the bound, cleared framebuffer of the context current on this thread,
    // with the engine's state (`progressOverride` in place of the reveal when given).
    void encodeCourseFrame(CourseGpuResources& gpu, float aspect, float timeSec, std::optional<float> progressOverride);
    // What that frame would show now, for drawing later on any context (null without a terrain).
    // A video export takes the plans in frame order, so a setting changed meanwhile shows from
    // one frame on, however its frames are spread over render threads.
    std::shared_ptr<const CourseFramePlan> planCourseFrame(float aspect, float timeSec,
                                                           std::optional<float> progressOverride);

    // One offscreen frame, width x height, 4x multisampled and resolved: rows top to bottom, BGRA.
    // Any thread. Renders with the headless context current on this thread when there is one (a
    // video export's), otherwise with the engine's own (one caller at a time), put back afterwards;
    // on a thread that holds a window's GLX context the engine's own cannot be bound, so call it
    // from a worker there. Absent for a size below 1 x 1, beyond the driver's limit, or when GL fails.
    std::optional<std::vector<uint8_t>> renderOffscreenBGRA(int width, int height,
                                                            std::optional<float> progressOverride = std::nullopt);
    // An offscreen frame of a plan made with offscreenAspect(width, height), on the same terms.
    // The context keeps sky, terrain and props of its last such frame and draws only ball and
    // tracer again while they stay the same: the same pixels, a fraction of the work, for the
    // frames of a video that differ only in the tracer's reveal.
    std::optional<std::vector<uint8_t>> renderOffscreenBGRA(const CourseFramePlan& plan, int width, int height);
    // The same frame as an image record.
    std::optional<CourseFrameImage> renderOffscreenImage(int width, int height,
                                                           std::optional<float> progressOverride = std::nullopt);
    // Writes one frame as a PNG file (atomically, creating missing folders) and returns its size in
    // bytes. Throws std::filesystem::filesystem_error when the folder cannot be made, and DomainError
    // ("DuneloftPro", 501, "Failed to capture course still.") when no frame or file can be made.
    uint64_t exportStillPNG(int width, int height, const std::filesystem::path& path,
                            std::optional<float> progressOverride = std::nullopt);
    // The shot-tracer MP4 (H.264 at 30 frames per second with the music track); returns the file's
    // size in bytes; throws. Runs on the caller's (background) thread until the file is complete.
    uint64_t exportShotTracerMP4(int width, int height, double durationSec, const std::filesystem::path& path);

    // True when the engine's GPU draws on the CPU (Mesa's llvmpipe): offscreen work then gains
    // from several contexts drawing at once.
    bool softwareGpu() const;

    // --- Frame arithmetic, exposed for the view and for tests.
    static RendererMath::Float4x4 lookAt(RendererMath::Float3 eye, RendererMath::Float3 target, RendererMath::Float3 up);
    // Right-handed perspective, depth 0..1, 46 degrees vertical, near 0.25 m, far 1400 m.
    static RendererMath::Float4x4 projection(float aspect);
    static CameraPose cameraPose(GolfCameraPreset preset, RendererMath::Float3 tee, RendererMath::Float3 pin,
                                 RendererMath::Float3 ball, float aimYawRad, float orbitYaw, float orbitPitch);
    // The ball 0.35 m above the shot point reached at progress p, or above the tee without a shot.
    static RendererMath::Float3 ballPosition(const std::vector<Point3>& points, float progress, RendererMath::Float3 tee);
    // Frame time clamped to 0.001 .. 0.05 s.
    static double clampFrameDelta(double dt);
    // The reveal after one frame: it only advances while below 1 and with shot points.
    static float advanceProgress(float progress, bool hasShotPoints, double dt);
    // On-screen aspect: width / height (the width when the height is below 1).
    static float drawableAspect(int width, int height);
    // Offscreen aspect: width / height, the height taken as 1 below 2; no lower limit.
    static float offscreenAspect(int width, int height);
    // Ribbon vertices to draw of m at progress p: a multiple of 6, at most m, at least one band (6).
    static size_t tracerDrawVertexCount(float progress, size_t vertexCount);

private:
    explicit FairwayRenderEngine(Clock clock);
    CourseGpuResources& resourcesFor(HeadlessGpuContext& context);
    bool planFrame(float aspect, float timeSec, std::optional<float> progressOverride, CourseFramePlan& plan);
    std::optional<std::vector<uint8_t>> renderWith(HeadlessGpuContext& context, int width, int height,
                                                   const CourseFramePlan* plan, bool keepBackground);
    std::optional<std::vector<uint8_t>> renderOffscreen(int width, int height, const CourseFramePlan* plan,
                                                        bool keepBackground);

    Clock clock_;
    std::unique_ptr<HeadlessGpuContext> device_;
    std::mutex deviceMutex_;  // one offscreen user of the engine's own context at a time
    double lastFrameTime_ = 0;  // draw() only
    int fpsFrames_ = 0;            // frames since fpsStart_, each after the one before it
    double fpsStart_ = 0;
    bool fpsMeasuring_ = false;    // false until a frame starts a measurement
    double lastDrawnTime_ = 0;     // the last on-screen frame that was drawn
    bool everDrawn_ = false;
};
