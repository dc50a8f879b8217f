/*
 * Sets up desktop OpenGL through EGL without a window and tracks, for each thread, which of these
 * contexts is current. create() takes the shared display, picks a configuration, makes the context
 * and binds it. makeCurrent and releaseCurrent keep EGL's binding and the thread-local pointer in
 * step, and current() clears the pointer when other code has bound something else. ScopedCurrent
 * borrows the thread for one context and hands it back. The destructor binds the context before it
 * drops the attachments, because their GL calls act on whichever context is current.
 */
#include "platform/gpu/HeadlessGpuContext.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/core/Log.h"

namespace {

// EGL's current context belongs to a thread, so this pointer does too. Code that calls EGL
// directly does not update it, so it has to be checked against eglGetCurrentContext.
thread_local HeadlessGpuContext* currentHeadless = nullptr;

std::string eglErrorText(const char* call) {
    char code[16];
    // eglGetError also resets the stored error, so this has to run straight after the failed call
    // and once for it.
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(eglGetError()));
    return std::string(call) + " failed (EGL error " + code + ")";
}

bool hasExtension(const char* list, const char* name) {
    if (!list) return false;
    const size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
        // A hit counts only as a whole word of the space-separated list; when the name is just the
        // start or end of a longer one, the search goes on behind it.
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    }
    return false;
}

// One EGL display for the process: EGL displays are process-wide, and terminating one would pull
// it from under every other context, so it stays initialised until exit.
struct SharedDisplay {
    EGLDisplay display = EGL_NO_DISPLAY;
    bool surfaceless = false;
    std::string failure;
};

const SharedDisplay& sharedDisplay() {
    static SharedDisplay shared;
    static std::once_flag once;
    // A failure is kept as well: the lambda returns normally, so later callers get the same text
    // and no new attempt is made.
    std::call_once(once, [] {
        // Client extensions are asked for without a display. EGL may answer null here, which
        // hasExtension takes as "not offered".
        const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        EGLDisplay display = EGL_NO_DISPLAY;
        if (hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
            display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        }
        if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (display == EGL_NO_DISPLAY) {
            shared.failure = eglErrorText("eglGetDisplay");
            return;
        }
        EGLint major = 0, minor = 0;
        if (!eglInitialize(display, &major, &minor)) {
            shared.failure = eglErrorText("eglInitialize");
            return;
        }
        // Set only after eglInitialize has succeeded, so EGL_NO_DISPLAY tells create() that
        // `failure` holds the reason.
        shared.display = display;
        shared.surfaceless = hasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
    });
    return shared;
}

}  // namespace

std::unique_ptr<HeadlessGpuContext> HeadlessGpuContext::create() {
    const SharedDisplay& shared = sharedDisplay();
    if (shared.display == EGL_NO_DISPLAY) throw GpuError("No headless GPU display: " + shared.failure);
    EGLDisplay display = shared.display;
    // The bound API is a per-thread setting that starts as OpenGL ES, and eglCreateContext makes a
    // context of whichever API is bound.
    if (!eglBindAPI(EGL_OPENGL_API)) throw GpuError(eglErrorText("eglBindAPI(OpenGL)"));

    // The surface type is always stated, because leaving it out means EGL_WINDOW_BIT and would
    // rule out configurations that have no window support.
    const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE,
                             shared.surfaceless ? EGL_DONT_CARE : EGL_PBUFFER_BIT,
                             EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig also succeeds when nothing matches; only the count of 0 shows it.
    if (!eglChooseConfig(display, wanted, &config, 1, &count) || count < 1) {
        throw GpuError("No EGL configuration for desktop OpenGL: " + eglErrorText("eglChooseConfig"));
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT) throw GpuError("No OpenGL 3.3 core context: " + eglErrorText("eglCreateContext"));

    EGLSurface surface = EGL_NO_SURFACE;
    if (!shared.surfaceless) {
        const EGLint pbufferAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        surface = eglCreatePbufferSurface(display, config, pbufferAttributes);
        if (surface == EGL_NO_SURFACE) {
            // No object owns the context yet, so it has to be destroyed by hand before the throw.
            eglDestroyContext(display, context);
            throw GpuError(eglErrorText("eglCreatePbufferSurface"));
        }
    }

    // From here the unique_ptr owns the context and surface, so a throw below destroys both. The
    // constructor is private, which rules out make_unique.
    std::unique_ptr<HeadlessGpuContext> result(new HeadlessGpuContext());
    result->display_ = display;
    result->context_ = context;
    result->surface_ = surface;
    result->makeCurrent();
    // epoxy gives the version as major * 10 + minor, so 3.3 is 33.
    if (epoxy_gl_version() < 33) {
        result->releaseCurrent();
        throw GpuError("The GPU driver offers OpenGL " + std::to_string(epoxy_gl_version()) + ", 33 or later is needed");
    }
    if (const GLubyte* name = glGetString(GL_RENDERER)) result->renderer_ = reinterpret_cast<const char*>(name);
    return result;
}

HeadlessGpuContext::~HeadlessGpuContext() {
    if (!attachments_.empty()) {
        // The attachments delete GL objects, which needs this context current.
        HeadlessGpuContext* previous = current();
        // False when this context is already current, as no switch is made then and nothing has to
        // be put back below.
        const bool madeCurrent = previous != this && eglMakeCurrent(display_, surface_, surface_, context_);
        if (previous == this || madeCurrent) {
            currentHeadless = this;
            attachments_.clear();
        } else {
            // The thread holds another API's context: their GL calls cannot run. Destroying the
            // context frees the GL objects, so only the small wrappers are given up.
            Log::warning("GPU", "A headless context ends on a thread where it cannot be made current (" +
                                    eglErrorText("eglMakeCurrent") + "): its objects go with the context");
            new std::map<std::string, std::shared_ptr<void>>(std::move(attachments_));
        }
        if (madeCurrent) {
            if (previous) previous->makeCurrent();
            else releaseCurrent();
        }
    }
    // EGL puts off destroying a context that is still current, so it is unbound first.
    if (currentHeadless == this) releaseCurrent();
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
    eglDestroyContext(display_, context_);
}

void HeadlessGpuContext::makeCurrent() {
    if (!eglBindAPI(EGL_OPENGL_API) || !eglMakeCurrent(display_, surface_, surface_, context_)) {
        throw GpuError(eglErrorText("eglMakeCurrent"));
    }
    // Reached only after EGL has accepted the switch; a refused one leaves the pointer as it was.
    currentHeadless = this;
}

void HeadlessGpuContext::releaseCurrent() {
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    currentHeadless = nullptr;
}

bool HeadlessGpuContext::isSoftwareRenderer() const {
    // Looked for anywhere in the text, since drivers add details around the name. An empty
    // renderer name gives false.
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "lavapipe"}) {
        if (renderer_.find(name) != std::string::npos) return true;
    }
    return false;
}

bool HeadlessGpuContext::isCurrent() const { return currentHeadless == this && eglGetCurrentContext() == context_; }

HeadlessGpuContext* HeadlessGpuContext::current() {
    if (currentHeadless && eglGetCurrentContext() != currentHeadless->context_) currentHeadless = nullptr;
    return currentHeadless;
}

std::shared_ptr<void> HeadlessGpuContext::attachment(const std::string& key) const {
    // An unknown key gives null. The result shares ownership, so a caller that keeps it beyond the
    // context also puts off the deletion of its GL objects beyond it.
    auto it = attachments_.find(key);
    return it == attachments_.end() ? nullptr : it->second;
}

void HeadlessGpuContext::setAttachment(const std::string& key, std::shared_ptr<void> object) {
    // Replacing a key may destroy the old object right here, so this context should be current if
    // that object deletes GL names.
    attachments_[key] = std::move(object);
}

HeadlessGpuContext::ScopedCurrent::ScopedCurrent(HeadlessGpuContext& context)
    : previousHeadless_(current()),
      previousDisplay_(eglGetCurrentDisplay()),
      previousContext_(eglGetCurrentContext()),
      previousDraw_(eglGetCurrentSurface(EGL_DRAW)),
      previousRead_(eglGetCurrentSurface(EGL_READ)) {
    // The earlier state is saved by the initialisers before this switch. If the switch throws, the
    // destructor does not run, and the earlier binding still stands.
    context.makeCurrent();
}

HeadlessGpuContext::ScopedCurrent::~ScopedCurrent() {
    if (previousContext_ != EGL_NO_CONTEXT) {
        if (!eglMakeCurrent(previousDisplay_, previousDraw_, previousRead_, previousContext_)) {
            Log::warning("GPU", "Could not put back the thread's earlier GL context: " + eglErrorText("eglMakeCurrent"));
        }
        // Null when the earlier context was not a headless one.
        currentHeadless = previousHeadless_;
    } else {
        // Nothing was current before, so the thread is left with nothing current. The display is
        // already gone if the context was released within the scope.
        if (EGLDisplay d = eglGetCurrentDisplay(); d != EGL_NO_DISPLAY) {
            eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        currentHeadless = nullptr;
    }
}
