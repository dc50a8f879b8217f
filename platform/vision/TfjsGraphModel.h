#pragma once
// A TensorFlow.js graph model ("graph-model" JSON with a weights manifest) loaded for our own
// small inference engine. Only the operations in GraphKernels.h are run; a model that uses any
// other operation, or an attribute form we do not implement (another data format, dilation, a
// depth multiplier above 1), is refused when it is loaded, so it never runs half-understood.
// Weights may be float32, int32, or float16-quantized float32.
//
// When loading, a convolution followed by its bias add, its ReLU / ReLU6, or the four nodes of a
// hard swish is merged into that one convolution, so the per-pixel work is done while the values
// are in cache; the graph as written stays available (asWritten) for checking the two agree.
//
// Immutable once loaded: run() keeps its state on the caller's stack, so several threads may
// run one model at the same time.
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/vision/GraphKernels.h"
#include "platform/vision/GraphTensor.h"

namespace PoseInference {

// Thrown when a model cannot be read or uses something the engine does not run; what() says what.
class ModelLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TfjsGraphModel {
public:
    // Reads the model JSON and the weight files its manifest names, which must be plain file names
    // in the same folder. Throws ModelLoadError.
    static TfjsGraphModel load(const std::filesystem::path& modelJson);

    // From the JSON text and the weight bytes of every manifest group, concatenated in order.
    static TfjsGraphModel fromMemory(std::string_view json, std::span<const std::uint8_t> weights);

    // Runs the graph on `inputs` (by placeholder name) and returns the tensors named in `outputs`
    // ("node" or "node:k"), in that order. Throws GraphRunError naming the failing node.
    // A requested output that merging removed is computed from the graph as written.
    enum class Plan { merged, asWritten };
    std::vector<GraphTensor> run(const std::vector<std::pair<std::string, GraphTensor>>& inputs,
                                 const std::vector<std::string>& outputs, Plan plan = Plan::merged) const;

    std::size_t nodeCount() const { return nodes_.size(); }
    // The nodes the merged plan runs (constants included).
    std::size_t mergedNodeCount() const { return merged_.size(); }
    // The distinct operation names of the graph, sorted.
    std::vector<std::string> operations() const;

private:
    enum class Op {
        placeholder, constant, identity, cast, unpack, expandDims, squeeze, reshape,
        add, sub, mul, realDiv, squaredDifference, floorDiv, sigmoid, squareRoot,
        conv2d, depthwiseConv2d, resizeBilinear, argMax, gatherNd, pack, concat,
        conv2dBackpropInput, avgPool, addN, relu, relu6,
    };

    struct Node {
        std::string name;
        std::string opName;
        Op op = Op::identity;
        std::vector<int> inputs;   // value slots
        int firstOutput = 0;       // value slot of output 0
        int outputCount = 1;
        ConvSpec conv;
        int poolY = 0;  // AvgPool window
        int poolX = 0;
        TensorType type = TensorType::float32;  // placeholder dtype, cast target
        std::vector<int> placeholderShape;      // -1 for any size
        int axis = 0;
        int count = 0;
        std::vector<int> squeezeAxes;
        bool alignCorners = false;
        bool halfPixelCenters = false;
    };

    TfjsGraphModel() = default;
    int slotOf(const std::string& reference) const;
    void merge();
    std::vector<int> lastUses(const std::vector<Node>& nodes) const;

    std::vector<Node> nodes_;                 // in an order where every input comes first
    std::vector<Node> merged_;                // the same with convolutions merged with what follows
    std::vector<GraphTensor> constants_;      // by value slot; filled for constant slots only
    std::vector<bool> isConstant_;
    std::vector<int> lastUse_;                // by value slot: index of the last node of nodes_ reading it
    std::vector<int> mergedLastUse_;          // the same for merged_
    std::vector<bool> mergedAway_;            // by value slot: no node of merged_ gives it
    struct NamedSlot {
        std::string name;
        int slot;   // value slot of output 0
        int count;  // number of outputs
        bool operator<(const NamedSlot& o) const { return name < o.name; }
    };
    std::vector<NamedSlot> slotByName_;  // sorted by name
};

}  // namespace PoseInference
