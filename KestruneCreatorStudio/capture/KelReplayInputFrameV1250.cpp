#include "KestruneCreatorStudio/capture/KelReplayInputFrameV1250.h"

#include <cmath>

namespace {

// round(value x scale) clamped to lo..hi; the clamp happens in float so that no out-of-range or
// non-finite value is ever converted to an integer.
int32_t quantise(float value, float scale, float lo, float hi) {
    float r = std::round(value * scale);
    if (std::isnan(r)) return 0;
    if (r < lo) r = lo;
    if (r > hi) r = hi;
    return static_cast<int32_t>(r);
}

}  // namespace

KelReplayInputFrameV1250::KelReplayInputFrameV1250(uint16_t dtMs, float moveForward, float moveStrafe,
                                                   float yawDeltaRad, uint8_t actionMask)
    : dtMs(dtMs),
      moveForwardQ(static_cast<int8_t>(quantise(moveForward, 100.0f, -128.0f, 127.0f))),
      moveStrafeQ(static_cast<int8_t>(quantise(moveStrafe, 100.0f, -128.0f, 127.0f))),
      yawDeltaQ(static_cast<int16_t>(quantise(yawDeltaRad, 1000.0f, -32768.0f, 32767.0f))),
      actionMask(actionMask),
      pad(0) {}
