/*
 * Owns an SDL window with an OpenGL 3.3 core context and drives the frame loop on it. Each step
 * empties the SDL event queue, runs the tasks waiting in MainQueue, draws, swaps and, without
 * vsync, sleeps to hold the pace. Tasks posted from other threads reach a sleeping loop through a
 * registered SDL event, with a shared flag keeping at most one such event queued. The constructor
 * must succeed before anything else is used, and the destructor unhooks the queue before SDL goes
 * down.
 */
#include "platform/window/AppWindow.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include "platform/core/Log.h"
#include "platform/window/MainQueue.h"

namespace {
constexpr double kPacedFrameSeconds = 1.0 / 120.0;
}

AppWindow::AppWindow(const Options& options) {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        throw Unavailable(std::string("SDL video: ") + SDL_GetError());
    }
    // SDL reads these attributes when it creates the window and context, so they have to be set
    // before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);

    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    flags |= options.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    window_ = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               options.width, options.height, flags);
    if (!window_) {
        // The error text is copied first because later SDL calls may overwrite it. A throwing
        // constructor never reaches the destructor, so each failure path undoes by hand what has
        // succeeded so far.
        std::string reason = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        throw Unavailable("window: " + reason);
    }
    SDL_SetWindowMinimumSize(window_, options.minWidth, options.minHeight);
    context_ = SDL_GL_CreateContext(window_);
    if (!context_) {
        std::string reason = SDL_GetError();
        SDL_DestroyWindow(window_);
        window_ = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        throw Unavailable("OpenGL 3.3 core context: " + reason);
    }
    SDL_GL_MakeCurrent(window_, context_);
    // SDL returns 0 when the swap interval was accepted; otherwise step() paces the frames itself.
    vsync_ = SDL_GL_SetSwapInterval(1) == 0;
    lastFrameTicks_ = SDL_GetPerformanceCounter();

    // Tasks from other threads (a shot from the server, an export's end) wake a sleeping loop.
    wakeEvent_ = SDL_RegisterEvents(1);
    if (wakeEvent_ == static_cast<uint32_t>(-1)) {
        // Zero marks waking as unavailable, and step() then skips its check for the wake event.
        wakeEvent_ = 0;
        Log::warning("AppWindow", "no SDL event type for waking the loop: tasks from other threads wait for the next event");
    } else {
        // The handler captures copies of the event type and the flag holder, not this. If the flag
        // was already set, a wake event is pending and a burst of posts adds no more.
        MainQueue::shared().setWakeHandler([type = wakeEvent_, queued = wakeQueued_] {
            if (queued->exchange(true)) return;
            SDL_Event e{};
            e.type = type;
            if (SDL_PushEvent(&e) != 1) queued->store(false);  // not queued: the next post tries again
        });
    }
}

// With a null event pointer SDL leaves the event in the queue, so the next step() still delivers
// it.
bool AppWindow::waitForEvent(int timeoutMs) { return SDL_WaitEventTimeout(nullptr, timeoutMs) == 1; }

bool AppWindow::isHiddenOrMinimized() const {
    return (SDL_GetWindowFlags(window_) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) != 0;
}

std::optional<unsigned long> AppWindow::x11WindowId() const {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    // SDL needs the version filled in before the query, to know which structure layout the caller
    // was built with.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11) {
        return static_cast<unsigned long>(info.info.x11.window);
    }
#endif
    return std::nullopt;
}

std::optional<AppWindow::PointerEvent> AppWindow::pointerEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            // Other buttons give no pointer event, though motion is reported whether or not a
            // button is held.
            if (event.button.button != SDL_BUTTON_LEFT) return std::nullopt;
            return PointerEvent{event.type == SDL_MOUSEBUTTONDOWN ? PointerEvent::Kind::leftDown : PointerEvent::Kind::leftUp,
                                event.button.x, event.button.y};
        case SDL_MOUSEMOTION: return PointerEvent{PointerEvent::Kind::motion, event.motion.x, event.motion.y};
        default: return std::nullopt;
    }
}

void AppWindow::raise() { SDL_RaiseWindow(window_); }

void AppWindow::makeCurrent() { SDL_GL_MakeCurrent(window_, context_); }

AppWindow::~AppWindow() {
    // The handler pushes SDL events, so it is removed before SDL shuts down; the context then goes
    // before its window.
    MainQueue::shared().setWakeHandler(nullptr);
    if (context_) SDL_GL_DeleteContext(context_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

bool AppWindow::step(const std::function<void(const SDL_Event&)>& onEvent, const std::function<void()>& onFrame) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (wakeEvent_ && event.type == wakeEvent_) {
            // Cleared before drain() below, so a task posted while the queue is being drained can
            // queue a fresh wake event. The event itself is not passed to onEvent.
            wakeQueued_->store(false);
            continue;
        }
        if (onEvent) onEvent(event);
        if (event.type == SDL_QUIT) quit_ = true;
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
            event.window.windowID == SDL_GetWindowID(window_)) {
            quit_ = true;
        }
    }
    // The whole event queue is handled before quitting, but no tasks run and no frame is drawn
    // after that.
    if (quit_) return false;
    MainQueue::shared().drain();
    if (onFrame) onFrame();
    SDL_GL_SwapWindow(window_);

    if (!vsync_) {
        // Without vsync the loop would spin; hold it near 120 frames per second.
        const double freq = static_cast<double>(SDL_GetPerformanceFrequency());
        double elapsed = static_cast<double>(SDL_GetPerformanceCounter() - lastFrameTicks_) / freq;
        if (elapsed < kPacedFrameSeconds) {
            // The cast drops the fraction: with 3 ms elapsed, 5.33 ms remain of the 8.33 and the
            // delay asked for is 5 ms.
            SDL_Delay(static_cast<Uint32>((kPacedFrameSeconds - elapsed) * 1000.0));
        }
    }
    // Taken after the delay, so the next measurement covers the event handling, tasks, drawing and
    // swap of one step.
    lastFrameTicks_ = SDL_GetPerformanceCounter();
    return !quit_;
}

void AppWindow::run(const std::function<void(const SDL_Event&)>& onEvent, const std::function<void()>& onFrame,
                    int64_t maxFrames) {
    int64_t frames = 0;
    while (step(onEvent, onFrame)) {
        // Zero or a negative maxFrames means no limit. With 3, the loop breaks after the third
        // completed step.
        if (maxFrames > 0 && ++frames >= maxFrames) break;
    }
}

// This size is in pixels and can exceed windowSize() on a high-DPI display, so the two are not
// interchangeable.
void AppWindow::drawableSize(int& w, int& h) const { SDL_GL_GetDrawableSize(window_, &w, &h); }
void AppWindow::windowSize(int& w, int& h) const { SDL_GetWindowSize(window_, &w, &h); }
void AppWindow::minimumSize(int& w, int& h) const { SDL_GetWindowMinimumSize(window_, &w, &h); }
