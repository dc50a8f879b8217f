/*
 * Stores a copy of each pattern, empty ones included, and returns true.
 */
#include "platform/haptics/RecordingHapticBackend.h"

bool RecordingHapticBackend::playPattern(const std::vector<HapticEvent>& events) {
    patterns_.push_back(events);
    return true;
}
