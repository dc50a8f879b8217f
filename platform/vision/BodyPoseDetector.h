#pragma once
// On-device human body-pose detection: the interface the swing lab asks, and the joint vocabulary.
// Positions are normalised to the upright image: x from 0 at the left edge to 1 at the right,
// y from 0 at the bottom edge to 1 at the top. Left and right are the person's own sides.
#include <array>
#include <optional>
#include <vector>

#include "platform/image/RgbaImage.h"

// The 17 joints of the COCO keypoint set, in its order.
enum class BodyJoint : int {
    nose, leftEye, rightEye, leftEar, rightEar,
    leftShoulder, rightShoulder, leftElbow, rightElbow, leftWrist, rightWrist,
    leftHip, rightHip, leftKnee, rightKnee, leftAnkle, rightAnkle,
};
inline constexpr int bodyJointCount = 17;

struct BodyJointPoint {
    float x01 = 0.0f;
    float y01 = 0.0f;
    float confidence01 = 0.0f;
};

// One person: the joints the detector recognised (absent ones stay empty).
struct BodyPoseObservation {
    std::array<std::optional<BodyJointPoint>, bodyJointCount> joints;

    std::optional<BodyJointPoint> point(BodyJoint joint) const { return joints[static_cast<int>(joint)]; }
    void set(BodyJoint joint, BodyJointPoint p) { joints[static_cast<int>(joint)] = p; }
};

class BodyPoseDetector {
public:
    virtual ~BodyPoseDetector() = default;

    // The people found in `image`, the most prominent first; empty when there is none. May throw
    // std::exception when the detector itself fails; callers treat that as no result.
    // Implementations are safe to call from several threads at once.
    virtual std::vector<BodyPoseObservation> detectBodyPoses(const PlatformImage::RgbaImage& image) const = 0;
};
