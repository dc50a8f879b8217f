#include "platform/vision/MoveNetPoseDetector.h"

#include "platform/core/FileReader.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/vision/ModelInputFrame.h"
#include "platform/vision/Sha256.h"

using PoseInference::GraphRunError;
using PoseInference::GraphTensor;
using PoseInference::ModelLoadError;

namespace {

// Model files larger than this are not read (the published weights are a few MB).
constexpr size_t kMaxModelFileBytes = size_t{256} << 20;

std::vector<std::uint8_t> readVerified(const std::filesystem::path& path, std::string_view expectedSha256) {
    std::string text;
    try {
        text = FileReader::read(path, kMaxModelFileBytes);
    } catch (const FileReader::ReadError& e) {
        throw ModelLoadError(std::string("Pose model file: ") + e.what());
    }
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    if (PoseInference::sha256Hex(bytes) != expectedSha256) {
        throw ModelLoadError("Pose model file " + path.string() +
                             " is not the published MoveNet lightning file (SHA-256 differs); run scripts/fetch-assets again.");
    }
    return bytes;
}

// The GEMMs of a network this small are short: a second thread takes a photo from about 23 to
// 20 ms, further threads gain nothing (measured) and would only take cores from the renderer.
void capGemmThreads() {
    static std::once_flag once;
    std::call_once(once, [] {
        PoseInference::setGemmThreads(static_cast<int>(std::min(2u, std::max(1u, std::thread::hardware_concurrency()))));
    });
}

}  // namespace

std::shared_ptr<MoveNetPoseDetector> MoveNetPoseDetector::load(const std::filesystem::path& modelJson) {
    const auto json = readVerified(modelJson, modelSha256);
    const auto weights = readVerified(modelJson.parent_path() / std::string(weightsFileName), weightsSha256);
    auto model = PoseInference::TfjsGraphModel::fromMemory(
        std::string_view(reinterpret_cast<const char*>(json.data()), json.size()), weights);
    capGemmThreads();
    return std::shared_ptr<MoveNetPoseDetector>(new MoveNetPoseDetector(std::move(model)));
}

BodyPoseObservation MoveNetPoseDetector::estimatePose(const PlatformImage::RgbaImage& image, float& meanScore) const {
    PoseInference::ModelInputFrame frame = PoseInference::makeModelInputFrame(image, inputSide);
    std::vector<std::pair<std::string, GraphTensor>> inputs;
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
    if (!(meanScore >= minimumMeanScore)) return {};
    return {pose};
}
