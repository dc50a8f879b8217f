#pragma once
// Eye state of a non-player character watching the player, in radians relative to its head.

struct KelNPCEyeGazeStateV950 {
    float eyeYawRad = 0.0f;                // positive toward +x for a head facing -z
    float eyePitchRad = 0.0f;              // within +-0.35
    float blinkClosed01 = 0.0f;            // 0 open, 1 closed
    float suspiciousDartOffsetRad = 0.0f;  // stress dart, already added to the yaw
};
