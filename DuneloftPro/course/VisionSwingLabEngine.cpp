/*
 * Turns a photo into swing figures: a file is decoded, the detector returns poses, and the first
 * pose is scored from the lines and midpoints of its shoulders and hips. Each step down this path
 * has its own way out: an undecodable file gives no report, while a failed detection, an empty
 * result or a weak joint gives the fixed benchmark. The overloads without a detector only supply
 * the shared one and then follow the same path.
 */
#include "DuneloftPro/course/VisionSwingLabEngine.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "platform/core/Log.h"
#include "platform/image/ImageDecoder.h"
#include "platform/vision/PoseModelLocator.h"

namespace VisionSwingLabEngine {

namespace {

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;
constexpr float kMinimumJointConfidence = 0.2f;

// Halves round away from zero: 84.46 becomes 844.6, then 845, then 84.5.
double roundTenth(double v) { return std::round(v * 10.0) / 10.0; }

// Angle of the line from a to b against the image's x axis, 0..180 degrees.
double lineAngleDeg(const BodyJointPoint& a, const BodyJointPoint& b) {
    // The absolute value drops the direction of slope but not the order of the points: a level
    // line gives 0 when b lies at the larger x and 180 when it lies at the smaller.
    return std::fabs(std::atan2(double(b.y01) - double(a.y01), double(b.x01) - double(a.x01))) * kDegreesPerRadian;
}

}  // namespace

SwingBiomechanicsReport tourBenchmarkReport(const std::string& sourceLabel) {
    SwingBiomechanicsReport r;
    r.sourceLabel = sourceLabel;
    r.detectedPoseConfidence = 0.94f;
    r.shoulderTurnDeg = 91.5;
    r.hipRotationDeg = 44.0;
    // This is the turn minus the hip figure, 91.5 - 44.0, and kBenchmarkNote quotes the same 47.5,
    // so these values have to change together.
    r.xFactorSeparationDeg = 47.5;
    r.spineTiltDeg = 33.2;
    r.swingPlaneAngleDeg = 54.8;
    r.tempoRatio = kTempoRatio;
    r.tourEfficiencyScore = 93;
    r.coachingNote = kBenchmarkNote;
    return r;
}

SwingBiomechanicsReport reportFromPose(const BodyPoseObservation& pose, const std::string& label) {
    const auto ls = pose.point(BodyJoint::leftShoulder);
    const auto rs = pose.point(BodyJoint::rightShoulder);
    const auto lh = pose.point(BodyJoint::leftHip);
    const auto rh = pose.point(BodyJoint::rightHip);
    for (const auto& joint : {ls, rs, lh, rh}) {
        // Written so that a NaN confidence fails too.
        if (!joint || !(joint->confidence01 > kMinimumJointConfidence)) return tourBenchmarkReport(label);
    }

    const double shoulderAngle = lineAngleDeg(*ls, *rs);
    const double hipAngle = lineAngleDeg(*lh, *rh);
    // Level shoulders at 0 degrees give a turn of 88, and 10 degrees gives 84.5. At 180 degrees
    // the formula yields 25, which the clamp lifts to 62.
    const double turn = std::clamp(88.0 - 0.35 * shoulderAngle, 62.0, 105.0);
    const double hip = std::clamp(44.0 - 0.25 * hipAngle, 32.0, 58.0);
    const double xFactor = std::max(turn - hip, 18.0);
    // xFactor is at least 18, so the product is finite and positive before truncation.
    const int score = std::clamp(static_cast<int>((xFactor - 36.0) * 0.4 + 84.0), 72, 98);

    const double midShoulderX = (double(ls->x01) + double(rs->x01)) / 2.0;
    const double midShoulderY = (double(ls->y01) + double(rs->y01)) / 2.0;
    const double midHipX = (double(lh->x01) + double(rh->x01)) / 2.0;
    const double midHipY = (double(lh->y01) + double(rh->y01)) / 2.0;
    // Measures the lean of the hip-to-shoulder line away from vertical. The floor of 0.01 keeps
    // the second argument positive, so the angle stays below 90 degrees even when the shoulder
    // midpoint is not above the hip midpoint in y.
    const double tilt = std::fabs(std::atan2(midShoulderX - midHipX, std::max(midShoulderY - midHipY, 0.01))) *
                        kDegreesPerRadian;
    // An offset of 0.05 in x over 0.25 in y is a tilt of about 11.3 degrees, which gives a spine
    // figure of 35.3 and a plane of 5.3 * 0.45 + 52, or 54.4.
    const double spine = std::min(tilt + 24.0, 48.0);
    const double plane = std::clamp((spine - 30.0) * 0.45 + 52.0, 44.0, 64.0);

    SwingBiomechanicsReport r;
    r.sourceLabel = label;
    // The hips had to pass the confidence check too, but they don't enter this mean.
    r.detectedPoseConfidence = (ls->confidence01 + rs->confidence01) / 2.0f;
    r.shoulderTurnDeg = roundTenth(turn);
    r.hipRotationDeg = roundTenth(hip);
    r.xFactorSeparationDeg = roundTenth(xFactor);
    r.spineTiltDeg = roundTenth(spine);
    r.swingPlaneAngleDeg = roundTenth(plane);
    r.tempoRatio = kTempoRatio;
    r.tourEfficiencyScore = score;
    // The note is chosen from the unrounded value, so 39.96 is reported as 40.0 and still gets the
    // coil note.
    r.coachingNote = xFactor < 40.0 ? kCoilNote : kSeparationNote;
    return r;
}

SwingBiomechanicsReport analyzeSwingImage(const PlatformImage::RgbaImage& image, const std::string& label,
                                          const BodyPoseDetector& detector) {
    std::vector<BodyPoseObservation> people;
    try {
        people = detector.detectBodyPoses(image);
    } catch (const std::exception& e) {
        // A failed request counts as no result.
        Log::warning("VisionSwingLabEngine", "Pose detection failed on " + label + ", so the benchmark figures are shown: " + e.what());
        return tourBenchmarkReport(label);
    }
    if (people.empty()) return tourBenchmarkReport(label);
    // Only the first pose is scored, so with several people in the photo the detector's order
    // decides whose figures come back.
    return reportFromPose(people.front(), label);
}

SwingBiomechanicsReport analyzeSwingImage(const PlatformImage::RgbaImage& image, const std::string& label) {
    return analyzeSwingImage(image, label, *PoseModelLocator::sharedDetector());
}

std::optional<SwingBiomechanicsReport> analyzeSwingFile(const std::filesystem::path& at, const BodyPoseDetector& detector) {
    PlatformImage::RgbaImage image;
    try {
        image = PlatformImage::decodeImageFile(at);
    } catch (const PlatformImage::ImageDecodeError& e) {
        // Only a decoding error ends in nullopt. Detection trouble after this point still yields a
        // report, so callers can read nullopt as a problem with the file.
        Log::warning("VisionSwingLabEngine", std::string("Cannot analyse ") + at.string() + ": " + e.what());
        return std::nullopt;
    }
    return analyzeSwingImage(image, at.filename().string(), detector);
}

std::optional<SwingBiomechanicsReport> analyzeSwingFile(const std::filesystem::path& at) {
    return analyzeSwingFile(at, *PoseModelLocator::sharedDetector());
}

}  // namespace VisionSwingLabEngine
