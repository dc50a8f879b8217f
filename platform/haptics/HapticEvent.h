#pragma once
// One haptic event of a pattern: a short tap (transient) or a held buzz (continuous).

enum class HapticEventKind { transient, continuous };

struct HapticEvent {
    HapticEventKind kind = HapticEventKind::transient;
    float intensity01 = 0.0f;   // strength 0..1
    float sharpness01 = 0.0f;   // 0 = dull and round, 1 = crisp
    double relativeTimeSec = 0.0;
    double durationSec = 0.0;

    bool operator==(const HapticEvent&) const = default;
};
