/*
 * Finds a controller that can rumble and turns haptic events into SDL rumble calls. create()
 * starts the subsystem and passes it, with the opened controller, to the backend, whose destructor
 * gives both back. playPattern() converts the first event through rumbleFor() and reports whether
 * SDL took it.
 */
#include "platform/haptics/SdlRumbleHapticBackend.h"

#include <SDL.h>

#include <cmath>
#include <string>

#include "platform/core/Log.h"

namespace {

// value01 x 65535, rounded; NaN and values outside 0..1 are limited to the range.
uint16_t motorStrength(float value01) {
    // Written as a negation so that NaN, which fails every comparison, also gives 0. A value of
    // 0.5 becomes 32767.5 and rounds to 32768.
    if (!(value01 > 0.0f)) return 0;
    if (value01 >= 1.0f) return 65535;
    return static_cast<uint16_t>(std::lround(value01 * 65535.0f));
}

uint32_t milliseconds(double seconds) {
    const double ms = std::round(seconds * 1000.0);
    if (!(ms > 0.0)) return 0;
    // Limited before the cast, since converting a double outside the range of uint32_t is
    // undefined.
    if (ms >= 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(ms);
}

}  // namespace

std::unique_ptr<SdlRumbleHapticBackend> SdlRumbleHapticBackend::create() {
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        Log::warning("Haptics", std::string("No game controllers: ") + SDL_GetError());
        return nullptr;
    }
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        if (!SDL_IsGameController(i)) continue;
        SDL_GameController* controller = SDL_GameControllerOpen(i);
        if (!controller) continue;
        if (SDL_GameControllerHasRumble(controller)) {
            return std::unique_ptr<SdlRumbleHapticBackend>(new SdlRumbleHapticBackend(controller));
        }
        SDL_GameControllerClose(controller);
    }
    // Balances the successful SDL_InitSubSystem above; when a backend is returned, its destructor
    // does this instead.
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    return nullptr;
}

SdlRumbleHapticBackend::~SdlRumbleHapticBackend() {
    // The controller is closed while its subsystem is still running.
    SDL_GameControllerClose(controller_);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

SdlRumbleHapticBackend::Rumble SdlRumbleHapticBackend::rumbleFor(const HapticEvent& event) {
    return {motorStrength(event.intensity01), motorStrength(event.sharpness01), milliseconds(event.durationSec)};
}

bool SdlRumbleHapticBackend::playPattern(const std::vector<HapticEvent>& events) {
    // front() on an empty vector is undefined, so an empty pattern counts as refused.
    if (events.empty()) return false;
    const Rumble r = rumbleFor(events.front());
    if (SDL_GameControllerRumble(controller_, r.lowFrequency, r.highFrequency, r.durationMs) == 0) return true;
    // Static, so the limit carries over between calls and is shared by all instances.
    static Log::RateLimit limit;
    limit.write(Log::Level::warning, "Haptics", std::string("The controller refused a rumble: ") + SDL_GetError());
    return false;
}
