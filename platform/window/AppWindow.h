#pragma once
// The application's one SDL2 window with an OpenGL 3.3 core context (depth; the renderer multisamples in
// its own framebuffer), and its
// main loop: events, then the main queue, then one frame, then the swap. Frames are paced to 120 per
// second where vsync is missing; a loop that draws only on change sleeps in waitForEvent(). Main
// thread only, except that tasks posted to the main queue from any thread wake a sleeping loop.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

union SDL_Event;
struct SDL_Window;

class AppWindow {
public:
    // A left-button press or release, or a motion of the mouse, in window coordinates (y downward).
    struct PointerEvent {
        enum class Kind { leftDown, leftUp, motion };
        Kind kind;
        int x = 0;
        int y = 0;
    };
    // The pointer event `event` carries, if it is one.
    static std::optional<PointerEvent> pointerEvent(const SDL_Event& event);

    struct Options {
        std::string title;
        int width = 1440;
        int height = 900;
        int minWidth = 1200;
        int minHeight = 750;
        bool hidden = false;  // for tests: no window shown on a desktop
    };

    // Thrown when no window or GL 3.3 context can be had; what() carries SDL's reason.
    class Unavailable : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    explicit AppWindow(const Options& options);
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    // Runs until the window is closed or requestQuit() is called, or for at most maxFrames frames
    // when maxFrames > 0. onEvent sees every event first; onFrame draws one frame.
    void run(const std::function<void(const SDL_Event&)>& onEvent, const std::function<void()>& onFrame,
             int64_t maxFrames = 0);

    // Runs one iteration of the loop (events, queue, frame, swap); false once quit was asked for.
    bool step(const std::function<void(const SDL_Event&)>& onEvent, const std::function<void()>& onFrame);

    // Sleeps until an event arrives (a task posted to the main queue counts: it wakes the loop) or
    // timeoutMs pass; the event stays queued for the next step(). True when one is waiting.
    bool waitForEvent(int timeoutMs);
    // True while the window cannot be seen: hidden or minimized.
    bool isHiddenOrMinimized() const;
    // The window's X11 id, when it is an X11 window (for dialogs of other programs to attach to).
    std::optional<unsigned long> x11WindowId() const;

    void requestQuit() { quit_ = true; }
    // Brings the window to the front with the input focus.
    void raise();
    // Makes the window's GL context current on this thread.
    void makeCurrent();

    SDL_Window* sdlWindow() const { return window_; }
    void* glContext() const { return context_; }
    // Size of the drawable in pixels and of the window in screen units.
    void drawableSize(int& w, int& h) const;
    void windowSize(int& w, int& h) const;
    void minimumSize(int& w, int& h) const;
    bool hasVsync() const { return vsync_; }

private:
    SDL_Window* window_ = nullptr;
    void* context_ = nullptr;
    bool vsync_ = false;
    bool quit_ = false;
    uint64_t lastFrameTicks_ = 0;
    uint32_t wakeEvent_ = 0;
    // Set while a wake event is queued, so a burst of posts queues one.
    std::shared_ptr<std::atomic<bool>> wakeQueued_ = std::make_shared<std::atomic<bool>>(false);
};
