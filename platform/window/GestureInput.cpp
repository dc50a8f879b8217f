/*
 * Folds SDL events into one pointer and pinch state that frame() hands out as a copy. source_
 * records which device owns the running pinch, so wheel notches are ignored while fingers drive
 * it. Ending a pinch only raises endedPending_; the next frame() reports the end, then resets the
 * state.
 */
#include "platform/window/GestureInput.h"

#include <SDL.h>

#include <cmath>

void GestureInput::beginPinch(PinchSource source, float x, float y) {
    source_ = source;
    state_.pinching = true;
    state_.magnification = 1.0f;
    state_.pinchX = x;
    state_.pinchY = y;
}

void GestureInput::endPinch() {
    // With no pinch running there is no end to report.
    if (source_ == PinchSource::none) return;
    source_ = PinchSource::none;
    endedPending_ = true;
}

void GestureInput::processEvent(const SDL_Event& e) {
    switch (e.type) {
        case SDL_MOUSEMOTION:
            state_.pointerX = float(e.motion.x);
            state_.pointerY = float(e.motion.y);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT) {
                state_.pointerX = float(e.button.x);
                state_.pointerY = float(e.button.y);
                state_.pointerDown = e.type == SDL_MOUSEBUTTONDOWN;
            }
            break;
        case SDL_MOUSEWHEEL: {
            // Wheel motion without Ctrl, or purely horizontal, is not a pinch.
            if (!(SDL_GetModState() & KMOD_CTRL) || e.wheel.y == 0) break;
            if (source_ == PinchSource::touch) break;
            if (source_ == PinchSource::none) beginPinch(PinchSource::wheel, state_.pointerX, state_.pointerY);
            const int notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
            // Two notches up give 1.1 * 1.1 = 1.21; one back down returns to 1.1.
            state_.magnification *= std::pow(wheelNotchFactor, float(notches));
            lastNotchMs_ = e.wheel.timestamp;
            break;
        }
        case SDL_KEYUP:
            if ((e.key.keysym.sym == SDLK_LCTRL || e.key.keysym.sym == SDLK_RCTRL) && source_ == PinchSource::wheel) {
                endPinch();
            }
            break;
        case SDL_MULTIGESTURE: {
            if (e.mgesture.numFingers < 2) break;
            if (source_ == PinchSource::wheel) endPinch();
            if (source_ == PinchSource::none) {
                int w = 0, h = 0;
                // The gesture's centre is normalized to 0..1, hence the scaling; without a current
                // window it becomes (0, 0).
                if (SDL_Window* window = SDL_GL_GetCurrentWindow()) SDL_GetWindowSize(window, &w, &h);
                beginPinch(PinchSource::touch, e.mgesture.x * float(w), e.mgesture.y * float(h));
            }
            // dDist is the change of the fingers' spread in units of the touch surface.
            state_.magnification *= std::exp(2.5f * e.mgesture.dDist);
            break;
        }
        case SDL_FINGERUP:
            if (source_ == PinchSource::touch) endPinch();
            break;
        default:
            break;
    }
}

GestureFrame GestureInput::frame() {
    // No event marks the wheel falling silent, so the timeout is polled here. Unsigned subtraction
    // survives a wrap of the tick counter.
    if (source_ == PinchSource::wheel && SDL_GetTicks() - lastNotchMs_ > wheelPinchEndMs) endPinch();
    GestureFrame out = state_;
    if (endedPending_) {
        out.pinching = true;
        out.pinchEnded = true;
        endedPending_ = false;
        state_.pinching = false;
        state_.magnification = 1.0f;
    }
    return out;
}
