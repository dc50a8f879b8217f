#pragma once
// Scores a golfer's posture from one still photo: body-pose detection finds the shoulders and
// hips, their geometry gives the figures of a SwingBiomechanicsReport. When the pose cannot be
// read reliably (nobody found, a joint missing or at confidence 0.2 or less, the detector
// failing) the fixed tour benchmark figures come back instead, with the caller's label.
// Stateless; safe from any thread.
#include <filesystem>
#include <optional>
#include <string>

#include "DuneloftPro/course/SwingBiomechanicsReport.h"
#include "platform/image/RgbaImage.h"
#include "platform/vision/BodyPoseDetector.h"

namespace VisionSwingLabEngine {

inline constexpr const char* kTempoRatio = "3.0 : 1";
inline constexpr const char* kBenchmarkNote = "On-plane delivery with 47.5° X-Factor coil — optimal 3.0:1 Tour tempo.";
inline constexpr const char* kCoilNote = "Increase shoulder coil slightly at top of backswing for +6 mph ball speed.";
inline constexpr const char* kSeparationNote = "Tour-grade torso/hip separation with neutral attack plane.";

// The benchmark report with the given label.
SwingBiomechanicsReport tourBenchmarkReport(const std::string& sourceLabel);

// The figures of one pose (the shoulders and hips of `pose`); the benchmark unless all four
// joints are present with confidence above 0.2.
SwingBiomechanicsReport reportFromPose(const BodyPoseObservation& pose, const std::string& label);

// Analyses an upright photo with the shared detector (PoseModelLocator::sharedDetector()).
// Never fails: every problem yields the benchmark with the given label.
SwingBiomechanicsReport analyzeSwingImage(const PlatformImage::RgbaImage& image, const std::string& label);

// The same with a detector of the caller's choosing.
SwingBiomechanicsReport analyzeSwingImage(const PlatformImage::RgbaImage& image, const std::string& label,
                                          const BodyPoseDetector& detector);

// Decodes the photo at `at` (JPEG, PNG or HEIC) and analyses it with the file's name, extension
// included, as label; nullopt when the file cannot be read as an image.
std::optional<SwingBiomechanicsReport> analyzeSwingFile(const std::filesystem::path& at);
std::optional<SwingBiomechanicsReport> analyzeSwingFile(const std::filesystem::path& at, const BodyPoseDetector& detector);

}  // namespace VisionSwingLabEngine
