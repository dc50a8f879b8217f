/*
 * Finds one body pose per photo by running a graph model on a square copy of it. Loading reads the
 * graph JSON and its weights and builds the model that later calls share. Each detection then
 * letterboxes the photo, runs the graph, maps the keypoints back to photo fractions and drops the
 * pose if its mean score is too low.
 */
#include "platform/vision/MoveNetPoseDetector.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/vision/ModelInputFrame.h"
#include "platform/vision/VerifiedModelFile.h"

using PoseInference::GraphRunError;
using PoseInference::GraphTensor;
using PoseInference::ModelLoadError;


std::shared_ptr<MoveNetPoseDetector> MoveNetPoseDetector::load(const std::filesystem::path& modelJson) {
    const auto json = PoseInference::readVerifiedModelFile(modelJson, modelSha256, "MoveNet lightning");
    // The weights are looked for beside the JSON, so both files must stay in one directory.
    const auto weights = PoseInference::readVerifiedModelFile(modelJson.parent_path() / std::string(weightsFileName),
                                                              weightsSha256, "MoveNet lightning");
    auto model = PoseInference::TfjsGraphModel::fromMemory(
        std::string_view(reinterpret_cast<const char*>(json.data()), json.size()), weights);
    return std::shared_ptr<MoveNetPoseDetector>(new MoveNetPoseDetector(std::move(model)));
}

BodyPoseObservation MoveNetPoseDetector::estimatePose(const PlatformImage::RgbaImage& image, float& meanScore) const {
    PoseInference::ModelInputFrame frame = PoseInference::makeModelInputFrame(image, inputSide);
    std::vector<std::pair<std::string, GraphTensor>> inputs;
    // Moving out the pixels leaves the frame's integer geometry intact, which toPhoto still needs
    // below.
    inputs.emplace_back("input", std::move(frame.rgb));
    const auto outputs = model_.run(inputs, {"Identity"});
    const GraphTensor& keypoints = outputs.at(0);
    // [1, 1, 17, 3]: y and x as fractions of the square (y down), then the score.
    if (keypoints.type != PoseInference::TensorType::float32 || keypoints.elementCount() != bodyJointCount * 3) {
        throw GraphRunError("The pose model gave " + PoseInference::describeShape(keypoints.shape) + " instead of 17 keypoints.");
    }
    BodyPoseObservation pose;
    float total = 0.0f;
    for (int j = 0; j < bodyJointCount; ++j) {
        const float* k = keypoints.floats.data() + j * 3;
        float x01 = 0, yDown01 = 0;
        // The model gives y first, hence the swapped indices. For a 400x300 photo in a 192 square,
        // content is 144 high from row 24, so y 0.25 becomes (48 - 24) / 144 = 0.167, stored
        // flipped as 0.833.
        frame.toPhoto(k[1], k[0], x01, yDown01);
        const float score = std::clamp(k[2], 0.0f, 1.0f);
        pose.joints[j] = BodyJointPoint{x01, 1.0f - yDown01, score};
        total += score;
    }
    meanScore = total / float(bodyJointCount);
    return pose;
}

std::vector<BodyPoseObservation> MoveNetPoseDetector::detectBodyPoses(const PlatformImage::RgbaImage& image) const {
    float meanScore = 0.0f;
    BodyPoseObservation pose = estimatePose(image, meanScore);
    // Written negated so that a NaN mean, which clamping lets through, also yields no pose.
    if (!(meanScore >= minimumMeanScore)) return {};
    return {pose};
}
