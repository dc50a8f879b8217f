#pragma once
// Person segmentation with the MediaPipe selfie model (a 256 x 256 RGB input, one sigmoid
// channel out), run by our own inference engine. The model files must be exactly the published
// ones (checked by SHA-256 when loading). The mask is the model's own 256 x 256.
//
// Immutable once loaded; segment() may be called from several threads at once.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/vision/PersonSegmenter.h"
#include "platform/vision/TfjsGraphModel.h"

class SelfieSegmenter final : public PersonSegmenter {
public:
    static constexpr std::string_view modelFileName = "selfie.json";
    static constexpr std::string_view weightsFileName = "selfie.bin";
    static constexpr std::string_view modelSha256 = "8b7f5f95c0159a83a7240b1298a67012cfffd0396bfa653bdf452913610e9a88";
    static constexpr std::string_view weightsSha256 = "8f57aaa72dc068a50bd37c232d2e073e107912241e459002e1480876676f382a";
    static constexpr int inputSide = 256;

    // Loads the model JSON at `modelJson` and the weights beside it. Throws
    // PoseInference::ModelLoadError when a file is missing, differs from the published one, or
    // uses an operation the engine does not run.
    static std::shared_ptr<SelfieSegmenter> load(const std::filesystem::path& modelJson);

    PersonMask segment(const drawing::BgraBitmap& frame) const override;

    // The model's input for `frame` (RGB 0..1, area-averaged to 256 x 256) and its output node,
    // for running the same model elsewhere on the same picture.
    static PoseInference::GraphTensor modelInput(const drawing::BgraBitmap& frame);
    static constexpr std::string_view inputName = "input_1";
    static constexpr std::string_view outputName = "activation_10";

    // The segmenter every caller shares, made on first use from resources/models beside the
    // program; null when the model is missing or refused, in which case `status` says why and
    // the same line has been logged once. Thread-safe.
    static std::shared_ptr<const PersonSegmenter> shared(std::string* status = nullptr);

private:
    explicit SelfieSegmenter(PoseInference::TfjsGraphModel model) : model_(std::move(model)) {}
    PoseInference::TfjsGraphModel model_;
};
