#pragma once
// Dear ImGui bound to the SDL2 window and its OpenGL 3.3 context, with the UI fonts and a dark style.
// Main thread only; one instance per window.
#include <memory>

union SDL_Event;
struct SDL_Window;

namespace ui {

class UiContext {
public:
    UiContext(SDL_Window* window, void* glContext);
    ~UiContext();
    UiContext(const UiContext&) = delete;
    UiContext& operator=(const UiContext&) = delete;

    void processEvent(const SDL_Event& event);
    // Starts a frame and opens the full-window root that layouts draw into.
    void beginFrame();
    // Closes the root and draws the frame's UI over whatever is in the framebuffer.
    void endFrame();

private:
    bool frameOpen_ = false;
    bool haveMouse_ = false;
    float mouseX_ = 0, mouseY_ = 0;
    bool held_[3] = {false, false, false};  // ImGui's left, right, middle
    // Keys pressed since the last frame, and releases held back until a frame has seen them down.
    struct KeyLatch;
    std::unique_ptr<KeyLatch> keys_;
};

}  // namespace ui
