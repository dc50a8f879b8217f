#pragma once
// A backend that feels nothing and keeps every pattern it was asked to play, in order.
#include <vector>

#include "platform/haptics/HapticBackend.h"

class RecordingHapticBackend : public HapticBackend {
public:
    bool playPattern(const std::vector<HapticEvent>& events) override;

    const std::vector<std::vector<HapticEvent>>& patterns() const { return patterns_; }

private:
    std::vector<std::vector<HapticEvent>> patterns_;
};
