#pragma once
// Haptics on the first SDL2 game controller that has rumble: an event's intensity drives the low
// frequency motor, its sharpness the high frequency motor, for the event's duration. Rumble has one
// effect at a time, so a pattern plays its first event (patterns here hold one).
#include <cstdint>
#include <memory>

#include "platform/haptics/HapticBackend.h"

struct _SDL_GameController;

class SdlRumbleHapticBackend : public HapticBackend {
public:
    // The backend over the first controller with rumble, or nullptr when the game-controller
    // subsystem cannot start or no such controller is connected.
    static std::unique_ptr<SdlRumbleHapticBackend> create();

    ~SdlRumbleHapticBackend() override;
    SdlRumbleHapticBackend(const SdlRumbleHapticBackend&) = delete;
    SdlRumbleHapticBackend& operator=(const SdlRumbleHapticBackend&) = delete;

    bool playPattern(const std::vector<HapticEvent>& events) override;

    // Motor strengths (0..65535) and length in milliseconds for one event; out-of-range or
    // non-finite values are limited first.
    struct Rumble {
        uint16_t lowFrequency;
        uint16_t highFrequency;
        uint32_t durationMs;
    };
    static Rumble rumbleFor(const HapticEvent& event);

private:
    explicit SdlRumbleHapticBackend(_SDL_GameController* controller) : controller_(controller) {}

    _SDL_GameController* controller_;
};
