#pragma once
// The four camera presets of the course view, with the titles the window shows.
#include <array>
#include <string_view>

enum class GolfCameraPreset : int {
    teeBroadcast = 0,
    dynamicFollow = 1,
    greenApproach = 2,
    aerialFlyover = 3,
};

// Every preset in raw-value order.
inline constexpr std::array<GolfCameraPreset, 4> allGolfCameraPresets = {
    GolfCameraPreset::teeBroadcast, GolfCameraPreset::dynamicFollow, GolfCameraPreset::greenApproach,
    GolfCameraPreset::aerialFlyover};

// The identifier is the raw value.
constexpr int id(GolfCameraPreset preset) { return static_cast<int>(preset); }

constexpr std::string_view title(GolfCameraPreset preset) {
    switch (preset) {
        case GolfCameraPreset::teeBroadcast: return "Tee View";
        case GolfCameraPreset::dynamicFollow: return "Follow Ball";
        case GolfCameraPreset::greenApproach: return "Green Read";
        case GolfCameraPreset::aerialFlyover: return "Aerial Map";
    }
    return "Tee View";
}
