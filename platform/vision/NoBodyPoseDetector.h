#pragma once
// A detector that finds nobody: what the swing lab uses when no pose model is installed.
#include "platform/vision/BodyPoseDetector.h"

class NoBodyPoseDetector final : public BodyPoseDetector {
public:
    std::vector<BodyPoseObservation> detectBodyPoses(const PlatformImage::RgbaImage&) const override { return {}; }
};
