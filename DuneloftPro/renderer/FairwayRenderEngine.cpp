/*
 * Turns the course, the current shot and the camera settings into frames, on a live view or as
 * offscreen BGRA pixels. Course and tracer meshes are built on the CPU outside the lock and then
 * swapped in under it as shared immutable pointers, so a frame in progress keeps the ones it
 * started with. planFrame snapshots that state and fills a plan of meshes and uniforms, which
 * CourseGpuResources draws. GL objects are attached to the context that uses them, one set per
 * context. An engine comes from create, which needs a working headless context before it builds
 * any geometry.
 */
#include "DuneloftPro/renderer/FairwayRenderEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "DuneloftPro/renderer/CourseFramePlan.h"
#include "DuneloftPro/renderer/CourseGpuResources.h"
#include "DuneloftPro/renderer/InteractiveFairwayView.h"
#include "platform/core/Log.h"
#include "platform/gpu/HeadlessGpuContext.h"
#include "platform/window/MainQueue.h"

using RendererMath::Float3;
using RendererMath::Float4x4;

namespace {

constexpr const char* kResourcesKey = "DuneloftPro.CourseGpuResources";

// A steady clock does not jump when the system time is set, so frame deltas stay meaningful.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A failing offscreen size or driver fails every frame of an export alike: a few lines tell it.
void logOffscreenFailure(int width, int height, const std::string& reason) {
    // Static, so one limit covers all engines and calls of the process.
    static Log::RateLimit limit;
    limit.write(Log::Level::warning, "Renderer",
                "Offscreen frame of " + std::to_string(width) + " x " + std::to_string(height) + " failed: " + reason);
}

Float3 toFloat3(const CoursePointMeters& p) { return {p.x, p.y, p.z}; }

// Writes four floats, so out must point at a whole vec4 slot of the uniform block.
void put3(float* out, Float3 v, float w) {
    out[0] = v.x, out[1] = v.y, out[2] = v.z, out[3] = w;
}

void put3(float* out, CourseThemeColor c, float w) {
    out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = w;
}

}  // namespace

// An empty clock falls back to steadySeconds; passing one lets the caller control animation and
// frame rate timing.
FairwayRenderEngine::FairwayRenderEngine(Clock clock) : clock_(clock ? std::move(clock) : Clock(steadySeconds)) {
    lastFrameTime_ = clock_();
    fpsStart_ = lastFrameTime_;
}

FairwayRenderEngine::~FairwayRenderEngine() = default;

// Returns null and fills failure, if given, when the terrain is missing or the GPU setup throws a
// std::exception. On both outcomes of the setup the context that was current before is made
// current again.
std::shared_ptr<FairwayRenderEngine> FairwayRenderEngine::create(std::shared_ptr<FairwayCourseTerrain> initialTerrain,
                                                               Clock clock, std::string* failure) {
    if (!initialTerrain) {
        if (failure) *failure = "No terrain to draw";
        return nullptr;
    }
    // Shared ownership from the start is what lets draw call weak_from_this later.
    std::shared_ptr<FairwayRenderEngine> engine(new FairwayRenderEngine(std::move(clock)));
    engine->terrain = std::move(initialTerrain);
    HeadlessGpuContext* previous = HeadlessGpuContext::current();
    try {
        // create() leaves the new context current: compile there, then give the thread back.
        engine->device_ = HeadlessGpuContext::create();
        // Creating the resources now makes a GPU setup error surface here, where it can be
        // reported, rather than in the first frame.
        engine->resourcesFor(*engine->device_);
        engine->device_->releaseCurrent();
        if (previous) previous->makeCurrent();
    } catch (const std::exception& error) {
        if (failure) *failure = error.what();
        // The engine goes first, so whatever its teardown does to the current context happens
        // before the caller's context is bound again.
        engine.reset();
        if (previous) previous->makeCurrent();
        return nullptr;
    }
    engine->buildBallMesh();
    engine->rebuildCourseGeometry();
    return engine;
}

// Creates the resources on first use and returns the same ones afterwards. The context must be
// current, and the reference lasts as long as the context keeps the attachment. The cast is
// unchecked, so kResourcesKey may hold nothing but CourseGpuResources.
CourseGpuResources& FairwayRenderEngine::resourcesFor(HeadlessGpuContext& context) {
    auto existing = std::static_pointer_cast<CourseGpuResources>(context.attachment(kResourcesKey));
    if (existing) return *existing;
    auto created = std::make_shared<CourseGpuResources>();
    context.setAttachment(kResourcesKey, created);
    return *created;
}

// Null is ignored. The old shot goes together with the old terrain, since its points belong to
// that ground.
void FairwayRenderEngine::setTerrain(std::shared_ptr<FairwayCourseTerrain> newTerrain) {
    if (!newTerrain) return;
    {
        std::lock_guard guard(lock);
        terrain = std::move(newTerrain);
        activeShotPoints.clear();
        tracerMesh.reset();
        tracerVertexCount = 0;
    }
    // Called after the inner scope has released the lock, because the rebuild takes the lock
    // itself.
    rebuildCourseGeometry();
}

std::shared_ptr<FairwayCourseTerrain> FairwayRenderEngine::currentTerrain() {
    std::lock_guard guard(lock);
    return terrain;
}

void FairwayRenderEngine::setShotTrajectory(std::vector<Point3> points, bool animate) {
    // The points are moved into the shared state below, so the ribbon is built from a copy,
    // outside the lock.
    std::vector<Point3> copy = points;
    {
        std::lock_guard guard(lock);
        activeShotPoints = std::move(points);
        // Starting at 0 lets draw run the flight; 1 puts the ball on the last point with the whole
        // ribbon shown.
        ballAnimProgress = animate ? 0.0f : 1.0f;
    }
    rebuildTracerRibbon(copy);
}

// The slow building runs unlocked, with the local pointer keeping the terrain alive, and only the
// pointer swap holds the lock. Each mesh and its count change together, so a frame cannot pair a
// new mesh with an old count.
void FairwayRenderEngine::rebuildCourseGeometry() {
    std::shared_ptr<FairwayCourseTerrain> current = currentTerrain();
    if (!current) return;
    auto builtTerrain = std::make_shared<const CourseMesh>(CourseMeshBuilder::buildTerrainMesh(*current));
    auto builtProps = std::make_shared<const CourseMesh>(CourseMeshBuilder::buildPropsMesh(*current));
    const size_t terrainCount = builtTerrain->indices.size();
    const size_t propsCount = builtProps->indices.size();
    std::lock_guard guard(lock);
    terrainMesh = terrainCount ? std::move(builtTerrain) : nullptr;
    terrainIndexCount = terrainCount;
    propsMesh = propsCount ? std::move(builtProps) : nullptr;
    propsIndexCount = propsCount;
}

// A shot of fewer than two points has no segment, so it clears the previous ribbon instead of
// leaving it on screen.
void FairwayRenderEngine::rebuildTracerRibbon(const std::vector<Point3>& points) {
    if (points.size() < 2) {
        std::lock_guard guard(lock);
        tracerMesh.reset();
        tracerVertexCount = 0;
        return;
    }
    auto built = std::make_shared<const CourseMesh>(CourseMeshBuilder::buildTracerRibbon(points));
    const size_t count = built->vertices.size();
    std::lock_guard guard(lock);
    tracerMesh = std::move(built);
    tracerVertexCount = count;
}

// Takes no lock: create calls it before handing the engine out, and planFrame later reads the ball
// mesh unlocked on the strength of that.
void FairwayRenderEngine::buildBallMesh() {
    auto built = std::make_shared<const CourseMesh>(CourseMeshBuilder::buildBallMesh());
    ballIndexCount = built->indices.size();
    ballMesh = std::move(built);
}

CourseMeshBuilder::SurfaceColorAndTag FairwayRenderEngine::surfaceColorAndTag(GolfSurfaceLie lie, CourseTheme theme) {
    return CourseMeshBuilder::surfaceColorAndTag(lie, theme);
}

// After a stall the animation moves on by 50 ms at most instead of jumping, and a zero or negative
// delta still counts as 1 ms.
double FairwayRenderEngine::clampFrameDelta(double dt) { return std::clamp(dt, 0.001, 0.05); }

// At 0.34 per second a flight takes about 2.94 s whatever its length. Without shot points progress
// stays where it is.
float FairwayRenderEngine::advanceProgress(float progress, bool hasShotPoints, double dt) {
    if (progress < 1.0f && hasShotPoints) {
        return std::min(progress + 0.34f * static_cast<float>(clampFrameDelta(dt)), 1.0f);
    }
    return progress;
}

float FairwayRenderEngine::drawableAspect(int width, int height) {
    // The true aspect also below 1: a stage taller than wide would otherwise be drawn stretched.
    const float aspect = height < 1 ? static_cast<float>(width) : static_cast<float>(width) / static_cast<float>(height);
    // A zero width would give aspect 0, by which projection divides. The smallest normal float
    // keeps the quotient near 2.0e38, still finite.
    return std::max(aspect, std::numeric_limits<float>::min());
}

float FairwayRenderEngine::offscreenAspect(int width, int height) {
    return static_cast<float>(width) / static_cast<float>(height < 2 ? 1 : height);
}

// Turns progress into a vertex count, showing at least 5 percent of the ribbon. With 1,200
// vertices and progress 0.333, 399.6 becomes 399 and is then cut to 396, which is 33 whole
// segments. The closing minimum of 6 relies on the ribbon having that many; a built one has 12 or
// more.
size_t FairwayRenderEngine::tracerDrawVertexCount(float progress, size_t vertexCount) {
    const float reveal = std::max(progress, 0.05f);
    const float scaled = reveal * static_cast<float>(vertexCount);
    // Progress is clamped by its writers; guard the conversion anyway.
    size_t k = std::isfinite(scaled) && scaled > 0.0f ? static_cast<size_t>(std::min(scaled, 1.0e9f)) : 0;
    // Six vertices are the two triangles of one band, so the cut never leaves half a band.
    k -= k % 6;
    k = std::min(k, vertexCount);
    return std::max<size_t>(k, 6);
}

// Picks a recorded point without blending between neighbours: 101 points at progress 0.505 give
// index 50. Without points the ball waits on the tee, and a progress that is not finite selects
// the first point. The 0.35 m lift is less than the 0.65 m radius set in planFrame, so the ball is
// drawn partly sunk.
Float3 FairwayRenderEngine::ballPosition(const std::vector<Point3>& points, float progress, Float3 tee) {
    const Float3 lift{0.0f, 0.35f, 0.0f};
    if (points.empty()) return tee + lift;
    const long last = static_cast<long>(points.size()) - 1;
    const float scaled = progress * static_cast<float>(last);
    long i = std::isfinite(scaled) ? static_cast<long>(std::clamp(scaled, 0.0f, static_cast<float>(last))) : 0;
    i = std::clamp(i, 0L, last);
    const Point3& p = points[static_cast<size_t>(i)];
    return Float3{p[0], p[1], p[2]} + lift;
}

// Returns eye and target in world metres, with the hole running toward -z. The orbit yaw turns the
// eye in all presets; the pitch raises it by 6 or 8 m per unit, except in the flyover, which
// ignores it. Only the tee view uses aimYawRad.
FairwayRenderEngine::CameraPose FairwayRenderEngine::cameraPose(GolfCameraPreset preset, Float3 tee, Float3 pin,
                                                              Float3 ball, float aimYawRad, float orbitYaw,
                                                              float orbitPitch) {
    switch (preset) {
        case GolfCameraPreset::dynamicFollow: {
            // At yaw 0 the eye is 22 m behind the ball and looks at a point 18 m beyond it.
            // Orbiting moves the eye on an ellipse while the target stays put.
            const float s = std::sin(orbitYaw), c = std::cos(orbitYaw);
            return {{ball.x + 18.0f * s, ball.y + 9.5f + 8.0f * orbitPitch, ball.z + 22.0f * c},
                    {ball.x, ball.y + 1.5f, ball.z - 18.0f}};
        }
        case GolfCameraPreset::greenApproach: {
            const float angle = orbitYaw + 0.45f;
            const float s = std::sin(angle), c = std::cos(angle);
            return {{pin.x + 34.0f * s, pin.y + 16.0f + 8.0f * orbitPitch, pin.z + 34.0f * c}, {pin.x, pin.y + 1.0f, pin.z}};
        }
        case GolfCameraPreset::aerialFlyover: {
            const float angle = orbitYaw + 0.35f;
            const float s = std::sin(angle), c = std::cos(angle);
            const Float3 m = (tee + pin) * 0.5f;
            return {{m.x + 125.0f * s, m.y + 138.0f, m.z + 145.0f * c}, m};
        }
        case GolfCameraPreset::teeBroadcast:
            break;
    }
    // Reached by teeBroadcast and by a value outside the enumeration. At angle 0 the eye is 16 m
    // behind the tee and 5.2 m to its left, looking 130 m down the hole.
    const float angle = aimYawRad + orbitYaw;
    const float s = std::sin(angle), c = std::cos(angle);
    return {{tee.x - 16.0f * s - 5.2f * c, tee.y + 7.6f + 6.0f * orbitPitch, tee.z + 16.0f * c - 5.2f * s},
            {tee.x + 130.0f * s, tee.y + 6.5f, tee.z - 130.0f * c}};
}

// The rows are the camera's axes, with the view along its -z, and the last column moves the eye to
// the origin. The view must not be parallel to up, or the cross product vanishes; the presets keep
// eye and target apart horizontally. Elements left unwritten need to be zero already.
Float4x4 FairwayRenderEngine::lookAt(Float3 eye, Float3 target, Float3 up) {
    const Float3 z = RendererMath::normalize(eye - target);
    const Float3 x = RendererMath::normalize(RendererMath::cross(up, z));
    // z and x are unit length and perpendicular, so y needs no normalizing.
    const Float3 y = RendererMath::cross(z, x);
    Float4x4 view;
    const Float3 rows[3] = {x, y, z};
    for (int r = 0; r < 3; ++r) {
        view.at(r, 0) = rows[r].x;
        view.at(r, 1) = rows[r].y;
        view.at(r, 2) = rows[r].z;
        view.at(r, 3) = -RendererMath::dot(rows[r], eye);
    }
    view.at(3, 3) = 1.0f;
    return view;
}

// The vertical field is fixed at 46 degrees, 2.3558524 being the cotangent of 23, and aspect
// changes only the horizontal one. At distance d the depth z/w is 1.0001786 - 0.25004464 / d,
// which is 0 at 0.25 m and 1 at 1,400 m. aspect must not be 0.
Float4x4 FairwayRenderEngine::projection(float aspect) {
    constexpr float kCot23 = 2.3558524f;
    Float4x4 p;
    p.at(0, 0) = kCot23 / aspect;
    p.at(1, 1) = kCot23;
    p.at(2, 2) = -1.0001786f;
    p.at(2, 3) = -0.25004464f;
    p.at(3, 2) = -1.0f;
    return p;
}

void FairwayRenderEngine::encodeCourseFrame(CourseGpuResources& gpu, float aspect, float timeSec,
                                           std::optional<float> progressOverride) {
    CourseFramePlan plan;
    if (planFrame(aspect, timeSec, progressOverride, plan)) gpu.drawFrame(plan.meshes, plan.uniforms);
}

// The plan shares ownership of its meshes, so it can be drawn later even if the engine has since
// moved to another course or shot. Null means there was no terrain.
std::shared_ptr<const CourseFramePlan> FairwayRenderEngine::planCourseFrame(float aspect, float timeSec,
                                                                           std::optional<float> progressOverride) {
    auto plan = std::make_shared<CourseFramePlan>();
    if (!planFrame(aspect, timeSec, progressOverride, *plan)) return nullptr;
    return plan;
}

// Gathers all that one frame needs and makes no GL call. An override replaces the animation's
// progress for this plan alone, moving ball and ribbon together, and leaves ballAnimProgress as it
// is. On false the plan is only partly filled and must not be drawn.
bool FairwayRenderEngine::planFrame(float aspect, float timeSec, std::optional<float> progressOverride,
                                    CourseFramePlan& plan) {
    std::shared_ptr<FairwayCourseTerrain> frameTerrain;
    CourseGpuResources::FrameMeshes& meshes = plan.meshes;
    std::vector<Point3> points;
    float progress = 1.0f;
    GolfCameraPreset preset;
    bool heatMap;
    float yaw, pitch, aim;
    {
        // Meshes, counts, points and progress are copied under one lock so that they belong
        // together. The view settings are atomics and may each change independently of the rest.
        std::lock_guard guard(lock);
        frameTerrain = terrain;
        meshes.terrain = terrainMesh;
        meshes.terrainIndexCount = terrainIndexCount;
        meshes.props = propsMesh;
        meshes.propsIndexCount = propsIndexCount;
        meshes.tracer = tracerMesh;
        meshes.tracerDrawCount = tracerVertexCount;
        points = activeShotPoints;
        progress = progressOverride ? *progressOverride : ballAnimProgress;
        preset = cameraPreset.load(std::memory_order_relaxed);
        heatMap = showGreenSlopeHeatmap.load(std::memory_order_relaxed);
        yaw = orbitYawOffset.load(std::memory_order_relaxed);
        pitch = orbitPitchOffset.load(std::memory_order_relaxed);
        aim = aimYawRad.load(std::memory_order_relaxed);
    }
    if (!frameTerrain) return false;
    meshes.ball = ballMesh;
    meshes.ballIndexCount = ballIndexCount;
    if (meshes.tracer && meshes.tracerDrawCount >= 1) {
        meshes.tracerDrawCount = tracerDrawVertexCount(progress, meshes.tracerDrawCount);
    } else {
        meshes.tracerDrawCount = 0;
    }

    const Float3 tee = toFloat3(frameTerrain->teePosition());
    const Float3 pin = toFloat3(frameTerrain->pinPosition());
    const Float3 ball = ballPosition(points, progress, tee);
    const CameraPose pose = cameraPose(preset, tee, pin, ball, aim, yaw, pitch);
    // The view is applied first, then the projection, as vectors stand on the right of the matrix.
    const Float4x4 viewProj = projection(aspect) * lookAt(pose.eye, pose.target, {0.0f, 1.0f, 0.0f});

    const CourseTheme theme = frameTerrain->blueprint().theme;
    CourseUniforms& uniforms = plan.uniforms;
    uniforms = CourseUniforms{};
    std::copy(std::begin(viewProj.m), std::end(viewProj.m), uniforms.viewProj);
    put3(uniforms.cameraPos, pose.eye, 1.0f);
    put3(uniforms.sunDirAndTime, RendererMath::normalize({0.55f, 0.48f, -0.68f}), timeSec);
    put3(uniforms.sunColorAndHeat, CourseThemes::sunColor(theme), heatMap ? 1.0f : 0.0f);
    put3(uniforms.skyTop, CourseThemes::skyTop(theme), 1.0f);
    put3(uniforms.skyHorizon, CourseThemes::skyHorizon(theme), 1.0f);
    // The w value is the drawn radius in metres, by which the ball's vertex shader scales the unit
    // sphere.
    put3(uniforms.ballPosAndScale, ball, 0.65f);
    return true;
}

// Advances the flight, draws one frame and updates the rate. Progress moves before the view is
// asked for a frame, so a flight keeps its time even when the view has nothing to draw on.
void FairwayRenderEngine::draw(InteractiveFairwayView& view) {
    const double now = clock_();
    const double dt = clampFrameDelta(now - lastFrameTime_);
    lastFrameTime_ = now;
    {
        std::lock_guard guard(lock);
        ballAnimProgress = advanceProgress(ballAnimProgress, !activeShotPoints.empty(), dt);
    }
    CourseGpuResources* gpu = view.beginFrame();
    // Leaving here does not touch lastDrawnTime_, so secondsSinceLastFrame keeps growing while
    // nothing is drawn.
    if (!gpu) return;
    const float aspect = drawableAspect(view.drawableWidth(), view.drawableHeight());
    // Wrapping each hour keeps the float fine enough for smooth waves: below 3,600 its steps are
    // at most about 0.00024 s, while after weeks of uptime they would be visible.
    const auto timeSec = static_cast<float>(std::fmod(now, 3600.0));
    encodeCourseFrame(*gpu, aspect, timeSec, std::nullopt);
    view.present();

    // The rate is of frames drawn one after another: the first frame, and the first after the
    // stage was idle, start a measurement rather than count the time before them as one slow frame.
    if (!fpsMeasuring_ || now - lastDrawnTime_ >= kIdleSeconds) {
        fpsMeasuring_ = true;
        // The frame that starts a measurement is not counted, as only intervals matter: 30 more
        // frames over 0.5 s give 60.
        fpsFrames_ = 0;
        fpsStart_ = now;
    } else {
        fpsFrames_ += 1;
        if (now - fpsStart_ >= 0.5) {
            const double fps = fpsFrames_ / (now - fpsStart_);
            fpsFrames_ = 0;
            fpsStart_ = now;
            // The callback runs from the main queue. The weak pointer keeps a queued update from
            // prolonging the engine's life, and an engine that is gone by then is skipped.
            MainQueue::shared().post([weak = weak_from_this(), fps] {
                if (auto engine = weak.lock(); engine && engine->onFPSUpdate) engine->onFPSUpdate(fps);
            });
        }
    }
    lastDrawnTime_ = now;
    everDrawn_ = true;
}

// Infinity before the first drawn frame makes a new stage count as idle for any limit.
double FairwayRenderEngine::secondsSinceLastFrame() const {
    return everDrawn_ ? clock_() - lastDrawnTime_ : std::numeric_limits<double>::infinity();
}

// The pointers in the state own nothing and may outlive their objects, so they serve to compare
// two states, not to reach the meshes.
FairwayRenderEngine::StageState FairwayRenderEngine::stageState() {
    StageState state;
    {
        std::lock_guard guard(lock);
        state.terrain = terrain.get();
        state.terrainMesh = terrainMesh.get();
        state.propsMesh = propsMesh.get();
        state.tracerMesh = tracerMesh.get();
        state.tracerVertexCount = tracerVertexCount;
        state.shotPoints = activeShotPoints.size();
        state.progress = ballAnimProgress;
        state.animating = ballAnimProgress < 1.0f && !activeShotPoints.empty();
    }
    state.preset = cameraPreset.load(std::memory_order_relaxed);
    state.heatMap = showGreenSlopeHeatmap.load(std::memory_order_relaxed);
    state.aim = aimYawRad.load(std::memory_order_relaxed);
    state.yaw = orbitYawOffset.load(std::memory_order_relaxed);
    state.pitch = orbitPitchOffset.load(std::memory_order_relaxed);
    return state;
}

// Restarts both timers, so a pause counts neither as flight time nor as one slow frame.
void FairwayRenderEngine::resumeFrameClock() {
    lastFrameTime_ = clock_();
    fpsMeasuring_ = false;
}

// The context must be current. Without a plan the result is a picture of the clear colour alone.
std::optional<std::vector<uint8_t>> FairwayRenderEngine::renderWith(HeadlessGpuContext& context, int width, int height,
                                                                   const CourseFramePlan* plan, bool keepBackground) {
    CourseGpuResources& gpu = resourcesFor(context);
    MultisampleFramebuffer& target = gpu.framebuffer(width, height);
    target.bindForDrawing();
    const auto clear = [] {
        // glClear obeys the depth mask, so a mask left off by earlier drawing would keep the old
        // depth values.
        glDepthMask(GL_TRUE);
        glClearColor(0.05f, 0.10f, 0.16f, 1.0f);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    };
    if (plan && keepBackground) {
        gpu.drawFrameKeepingBackground(plan->meshes, plan->uniforms, target, clear);
    } else {
        clear();
        if (plan) gpu.drawFrame(plan->meshes, plan->uniforms);
    }
    std::vector<uint8_t> pixels = target.readBGRA();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // After running out of memory the buffer contents are undefined, so the pixels are dropped.
    if (glGetError() == GL_OUT_OF_MEMORY) {
        logOffscreenFailure(width, height, "the GPU ran out of memory");
        return std::nullopt;
    }
    return pixels;
}

std::optional<std::vector<uint8_t>> FairwayRenderEngine::renderOffscreenBGRA(int width, int height,
                                                                            std::optional<float> progressOverride) {
    if (width < 1 || height < 1) return std::nullopt;
    // Time stands still across exported frames, so clouds and waves do not flicker between them.
    CourseFramePlan plan;
    const bool drawn = planFrame(offscreenAspect(width, height), 12.0f, progressOverride, plan);
    // Without terrain a null plan is passed on, which still yields an image of the background
    // colour.
    return renderOffscreen(width, height, drawn ? &plan : nullptr, false);
}

// The aspect was fixed when the plan was made, so width and height should have the same ratio or
// the picture comes out stretched.
std::optional<std::vector<uint8_t>> FairwayRenderEngine::renderOffscreenBGRA(const CourseFramePlan& plan, int width,
                                                                            int height) {
    if (width < 1 || height < 1) return std::nullopt;
    return renderOffscreen(width, height, &plan, true);
}

// Uses the context already current on this thread, if there is one, without taking deviceMutex_.
// Other threads share the engine's own device and take turns. GPU errors and failed allocations
// become an empty result with a rate-limited log line.
std::optional<std::vector<uint8_t>> FairwayRenderEngine::renderOffscreen(int width, int height,
                                                                        const CourseFramePlan* plan,
                                                                        bool keepBackground) {
    try {
        if (HeadlessGpuContext* context = HeadlessGpuContext::current()) {
            return renderWith(*context, width, height, plan, keepBackground);
        }
        std::lock_guard guard(deviceMutex_);
        // Declared after the guard, so the context is unbound before the mutex opens for the next
        // thread.
        HeadlessGpuContext::ScopedCurrent bind(*device_);
        return renderWith(*device_, width, height, plan, keepBackground);
    } catch (const GpuError& e) {
        logOffscreenFailure(width, height, e.what());
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        logOffscreenFailure(width, height, "out of memory");
        return std::nullopt;
    }
}

bool FairwayRenderEngine::softwareGpu() const { return device_ && device_->isSoftwareRenderer(); }

std::optional<CourseFrameImage> FairwayRenderEngine::renderOffscreenImage(int width, int height,
                                                                          std::optional<float> progressOverride) {
    auto pixels = renderOffscreenBGRA(width, height, progressOverride);
    if (!pixels) return std::nullopt;
    CourseFrameImage image;
    image.width = width;
    image.height = height;
    // Rows are packed at four bytes a pixel without padding: a width of 1,920 gives 7,680 bytes.
    image.bytesPerRow = static_cast<size_t>(width) * 4;
    image.bgra = std::move(*pixels);
    return image;
}
