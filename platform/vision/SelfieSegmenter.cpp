/*
 * Turns a camera frame into a person mask by running a neural network on a 256 x 256 copy of it.
 * load builds the model from two files checked against their SHA-256 digests, and shared does that
 * once per process, keeping either the segmenter or the reason it failed. segment resamples the
 * frame with areaAveraged, runs the graph, checks the output tensor and scales its values to
 * bytes. An error from the graph run reaches callers as SegmentationError.
 */
#include "platform/vision/SelfieSegmenter.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "platform/core/Log.h"
#include "platform/vision/GraphKernels.h"
#include "platform/vision/PoseModelLocator.h"
#include "platform/vision/VerifiedModelFile.h"

using PoseInference::GraphRunError;
using PoseInference::GraphTensor;

namespace {

constexpr const char* modelName = "Selfie segmentation";

// Area average of the frame over each cell of the square (nearest pixel when enlarging), as RGB
// in 0..1 the way the model was trained. Alpha is ignored: camera frames are opaque.
GraphTensor areaAveraged(const drawing::BgraBitmap& frame, int side) {
    GraphTensor t = GraphTensor::makeFloat({1, side, side, 3});
    std::vector<int> x0(side), x1(side);
    for (int i = 0; i < side; ++i) {
        // The 64-bit product cannot overflow as an int one could. For a width of 640 and a side of
        // 256, cell 0 covers columns 0 to 1 and cell 1 columns 2 to 4; the last cell ends exactly
        // at the width.
        x0[i] = static_cast<int>(std::int64_t(i) * frame.width / side);
        // A frame narrower than the square would give empty cells: at width 100, cell 0 would run
        // from 0 to 0. The max keeps one column in it, so the division by the cell's area below
        // stays valid.
        x1[i] = std::max(x0[i] + 1, static_cast<int>(std::int64_t(i + 1) * frame.width / side));
    }
    // The scale of each cell, kept for the rows of the last cell height seen (a frame has one or
    // two heights), so the division is not repeated for every cell.
    std::vector<float> scales(side);
    int scalesFor = -1;
    for (int oy = 0; oy < side; ++oy) {
        const int y0 = static_cast<int>(std::int64_t(oy) * frame.height / side);
        const int y1 = std::max(y0 + 1, static_cast<int>(std::int64_t(oy + 1) * frame.height / side));
        if (y1 - y0 != scalesFor) {
            scalesFor = y1 - y0;
            // Averages and maps 0..255 to 0..1 in one factor: a white cell of 2 x 2 pixels sums to
            // 1020 and is multiplied by 1/1020.
            for (int ox = 0; ox < side; ++ox) scales[ox] = 1.0f / (255.0f * float((y1 - y0) * (x1[ox] - x0[ox])));
        }
        float* row = t.floats.data() + std::size_t(oy) * side * 3;
        for (int ox = 0; ox < side; ++ox) {
            std::uint32_t b = 0, g = 0, r = 0;
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* p = (frame.row(y) + 4 * (x0[ox]));
                for (int x = x0[ox]; x < x1[ox]; ++x, p += 4) {
                    b += p[0];
                    g += p[1];
                    r += p[2];
                }
            }
            const float scale = scales[ox];
            // The bitmap stores blue first and the model takes red first, so the channels swap
            // places here.
            row[ox * 3 + 0] = float(r) * scale;
            row[ox * 3 + 1] = float(g) * scale;
            row[ox * 3 + 2] = float(b) * scale;
        }
    }
    return t;
}

}  // namespace

GraphTensor SelfieSegmenter::modelInput(const drawing::BgraBitmap& frame) { return areaAveraged(frame, inputSide); }

std::shared_ptr<SelfieSegmenter> SelfieSegmenter::load(const std::filesystem::path& modelJson) {
    const auto json = PoseInference::readVerifiedModelFile(modelJson, modelSha256, modelName);
    const auto weights =
        PoseInference::readVerifiedModelFile(modelJson.parent_path() / std::string(weightsFileName), weightsSha256, modelName);
    // The string_view borrows the bytes of json, which must therefore outlive this call. The
    // weight file names in the manifest are not consulted; the weights are the bytes passed in.
    auto model = PoseInference::TfjsGraphModel::fromMemory(
        std::string_view(reinterpret_cast<const char*>(json.data()), json.size()), weights);
    // std::make_shared cannot reach the private constructor, hence the plain new.
    return std::shared_ptr<SelfieSegmenter>(new SelfieSegmenter(std::move(model)));
}

PersonMask SelfieSegmenter::segment(const drawing::BgraBitmap& frame) const {
    // The averaging reads at least one pixel for each cell, so an empty frame or a short pixel
    // buffer has to be stopped before it.
    if (frame.width <= 0 || frame.height <= 0 || frame.pixels.size() < std::size_t(frame.width) * std::size_t(frame.height) * 4) {
        throw SegmentationError("Segmentation needs a non-empty frame.");
    }
    std::vector<std::pair<std::string, GraphTensor>> inputs;
    inputs.emplace_back(std::string(inputName), modelInput(frame));
    std::vector<GraphTensor> outputs;
    try {
        outputs = model_.run(inputs, {std::string(outputName)});
    } catch (const GraphRunError& e) {
        throw SegmentationError(e.what());
    }
    const GraphTensor& out = outputs.at(0);
    // The loop below reads floats and fills a mask of fixed size, so both the type and the number
    // of elements must match first.
    if (out.type != PoseInference::TensorType::float32 || out.elementCount() != std::size_t(inputSide) * inputSide) {
        throw SegmentationError("The segmentation model gave " + PoseInference::describeShape(out.shape) +
                                " instead of a 256 x 256 mask.");
    }
    PersonMask mask;
    mask.width = inputSide;
    mask.height = inputSide;
    mask.pixels.resize(out.floats.size());
    for (std::size_t i = 0; i < out.floats.size(); ++i) {
        const float v = out.floats[i];
        // NaN and anything outside 0..1 become background or person, never an unchecked cast.
        const float clamped = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
        // Rounds to the nearest step: 0.5 becomes 127.5 and then 128.
        mask.pixels[i] = static_cast<std::uint8_t>(std::lround(clamped * 255.0f));
    }
    return mask;
}

std::shared_ptr<const PersonSegmenter> SelfieSegmenter::shared(std::string* status) {
    struct Shared {
        std::shared_ptr<const PersonSegmenter> segmenter;
        std::string status;
    };
    // Initialised once, even with several threads calling. A failure is kept too, so a model
    // installed later is picked up after a restart.
    static const Shared instance = [] {
        Shared s;
        const auto path = PoseModelLocator::findModelFile(std::string(modelFileName));
        if (!path) {
            s.status = "Segmentation model " + std::string(modelFileName) +
                       " not found in resources/models beside the program; the facecam shows the whole camera frame "
                       "(install it with scripts/fetch-assets BUILD_DIR).";
        } else {
            try {
                s.segmenter = load(*path);
                s.status = "Person segmentation: MediaPipe selfie model from " + path->string() + ".";
            } catch (const std::exception& e) {
                s.status = std::string(e.what()) + " The facecam shows the whole camera frame.";
            }
        }
        if (!s.segmenter) Log::error("Vision", s.status);
        return s;
    }();
    if (status) *status = instance.status;
    return instance.segmenter;
}
