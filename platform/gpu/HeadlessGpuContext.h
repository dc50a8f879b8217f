#pragma once
// An OpenGL 3.3 core context on Mesa through EGL, with no display and no window: surfaceless where
// the driver offers it, a 1 x 1 pbuffer otherwise. It draws only into framebuffer objects.
//
// Threads: a context is current on at most one thread at a time. It may be created on any thread
// (a worker included); makeCurrent() binds it to the calling thread, releaseCurrent() unbinds it so
// another thread may take it. Destroy it on the thread where it is current, or where no context is.
#include <map>
#include <memory>
#include <string>

#include "platform/gpu/GpuError.h"

class HeadlessGpuContext {
public:
    // Creates the context and makes it current on the calling thread. Throws GpuError when EGL,
    // a GL 3.3 core context or the loader is unavailable.
    static std::unique_ptr<HeadlessGpuContext> create();

    ~HeadlessGpuContext();
    HeadlessGpuContext(const HeadlessGpuContext&) = delete;
    HeadlessGpuContext& operator=(const HeadlessGpuContext&) = delete;

    // Binds the context to the calling thread. Throws GpuError when EGL refuses.
    void makeCurrent();
    // Unbinds whatever EGL context is current on the calling thread.
    void releaseCurrent();
    bool isCurrent() const;

    // The driver's name for what draws (GL_RENDERER), read when the context was made.
    const std::string& rendererName() const { return renderer_; }
    // True when the renderer draws on the CPU (Mesa's llvmpipe, softpipe): there several contexts
    // drawing at once on threads of their own share the cores, where one leaves some idle.
    bool isSoftwareRenderer() const;

    // The headless context current on the calling thread, or null (also when a window's context is).
    static HeadlessGpuContext* current();

    // Makes the context current for one scope and then puts back the EGL context (if any) that was
    // current on the thread before. A GLX context current before is not restored.
    class ScopedCurrent {
    public:
        explicit ScopedCurrent(HeadlessGpuContext& context);
        ~ScopedCurrent();
        ScopedCurrent(const ScopedCurrent&) = delete;
        ScopedCurrent& operator=(const ScopedCurrent&) = delete;

    private:
        HeadlessGpuContext* previousHeadless_;
        void* previousDisplay_;
        void* previousContext_;
        void* previousDraw_;
        void* previousRead_;
    };

    // Per-context objects of GL users (shader programs, uploaded buffers), keyed by a name the user
    // chooses. They are destroyed with the context, while it is current, so their GL names stay valid.
    std::shared_ptr<void> attachment(const std::string& key) const;
    void setAttachment(const std::string& key, std::shared_ptr<void> object);

private:
    HeadlessGpuContext() = default;

    void* display_ = nullptr;
    void* context_ = nullptr;
    void* surface_ = nullptr;  // EGL_NO_SURFACE when surfaceless
    std::string renderer_;
    std::map<std::string, std::shared_ptr<void>> attachments_;
};
