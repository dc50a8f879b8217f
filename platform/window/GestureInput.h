#pragma once
// Pointer and pinch input for overlays that do their own gestures: the left button and pointer
// position, and a pinch as a magnification since it began, from a touchpad's or touch screen's
// two-finger gesture or, for mice, Ctrl + mouse wheel (each notch 10 %; the pinch ends when Ctrl is
// released or half a second after the last notch). Feed it every SDL event; read it once a frame.
// Main thread only.
#include <cstdint>

union SDL_Event;

struct GestureFrame {
    float pointerX = 0, pointerY = 0;  // window coordinates, y downward
    bool pointerDown = false;          // left button
    bool pinching = false;             // a pinch runs (or ended this frame)
    bool pinchEnded = false;           // it ended this frame; `magnification` is its final value
    float magnification = 1.0f;        // since the pinch began
    float pinchX = 0, pinchY = 0;      // where it began, window coordinates
};

class GestureInput {
public:
    static constexpr float wheelNotchFactor = 1.1f;
    static constexpr uint32_t wheelPinchEndMs = 500;

    void processEvent(const SDL_Event& event);
    // This frame's state; a pinch that ended is reported once, then forgotten.
    GestureFrame frame();

private:
    enum class PinchSource { none, wheel, touch };
    void beginPinch(PinchSource source, float x, float y);
    void endPinch();

    GestureFrame state_;
    PinchSource source_ = PinchSource::none;
    uint32_t lastNotchMs_ = 0;
    bool endedPending_ = false;
};
