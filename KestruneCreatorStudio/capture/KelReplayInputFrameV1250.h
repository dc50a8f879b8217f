#pragma once
// One simulation tick of player input, quantised to eight bytes for the replay clip.
#include <cstdint>

struct KelReplayInputFrameV1250 {
    uint16_t dtMs = 0;         // duration of the tick in milliseconds
    int8_t moveForwardQ = 0;   // forward axis x 100
    int8_t moveStrafeQ = 0;    // sideways axis x 100
    int16_t yawDeltaQ = 0;     // heading change in milliradians
    uint8_t actionMask = 0;    // action bits owned by the host
    uint8_t pad = 0;           // reserved

    KelReplayInputFrameV1250() = default;

    // Quantises the axes (x 100) and the yaw change (x 1000) in single precision, rounding halves
    // away from zero and clamping to the field's range afterwards. A NaN input becomes 0; an
    // infinite one takes the nearer limit. `pad` is 0.
    KelReplayInputFrameV1250(uint16_t dtMs, float moveForward, float moveStrafe, float yawDeltaRad,
                             uint8_t actionMask);

    bool operator==(const KelReplayInputFrameV1250&) const = default;
};
