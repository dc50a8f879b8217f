#pragma once
// A haptic output that plays patterns of events at once. Implementations are used from one thread.
#include <vector>

#include "platform/haptics/HapticEvent.h"

class HapticBackend {
public:
    virtual ~HapticBackend() = default;

    // Plays the pattern now; false when the output refused it (nothing is retried).
    virtual bool playPattern(const std::vector<HapticEvent>& events) = 0;
};
