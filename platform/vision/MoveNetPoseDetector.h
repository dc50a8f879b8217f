#pragma once
// Body-pose detection with MoveNet single-pose "lightning" (17 COCO keypoints from a 192 x 192
// input), run by our own inference engine. The model files must be exactly the published ones
// (checked by SHA-256 when loading). MoveNet always answers with one pose; when the mean score of
// its 17 keypoints is below minimumMeanScore we report that nobody was found.
//
// Immutable once loaded; detectBodyPoses() may be called from several threads at once.
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/vision/BodyPoseDetector.h"
#include "platform/vision/TfjsGraphModel.h"

class MoveNetPoseDetector final : public BodyPoseDetector {
public:
    static constexpr std::string_view modelFileName = "movenet-lightning.json";
    static constexpr std::string_view weightsFileName = "movenet-lightning.bin";
    static constexpr std::string_view modelSha256 = "df8cbde44d00f533ccc4916a7c6ebc17316532fb3fadad114ec667fef22872e9";
    static constexpr std::string_view weightsSha256 = "bf97bc10d9c8a11200b0190ed64ce039b6252f1aff7cb552aca99b3d191c2f34";
    static constexpr int inputSide = 192;
    static constexpr float minimumMeanScore = 0.35f;

    // Loads the model JSON at `modelJson` and the weights file beside it. Throws
    // PoseInference::ModelLoadError when a file is missing, differs from the published one, or
    // uses an operation the engine does not run.
    static std::shared_ptr<MoveNetPoseDetector> load(const std::filesystem::path& modelJson);

    std::vector<BodyPoseObservation> detectBodyPoses(const PlatformImage::RgbaImage& image) const override;

    // The model's one pose for `image`, every keypoint present, mapped to the photo; with the
    // mean keypoint score. Throws PoseInference::GraphRunError when the network cannot run.
    BodyPoseObservation estimatePose(const PlatformImage::RgbaImage& image, float& meanScore) const;

private:
    explicit MoveNetPoseDetector(PoseInference::TfjsGraphModel model) : model_(std::move(model)) {}
    PoseInference::TfjsGraphModel model_;
};
