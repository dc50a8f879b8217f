#pragma once
// A dense tensor of the inference engine: row-major (the last dimension varies fastest), either
// 32-bit floats or 32-bit integers. Shapes are small vectors; a scalar has an empty shape.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace PoseInference {

enum class TensorType { float32, int32 };

// Thrown when a graph cannot run on the tensors it is given (a shape that does not fit, an index
// out of range); what() names the node.
class GraphRunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Float storage of `n` zeros, taken from the calling thread's store of storage that finished
// tensors gave back (recycleStorage) when one is large enough; a run reuses a handful of
// buffers for all its layers instead of having fresh memory mapped and faulted in for each.
std::vector<float> takeFloatStorage(std::size_t n);
// Gives `storage` back to the calling thread's store (large buffers only, a bounded number).
void recycleStorage(std::vector<float>&& storage);

struct GraphTensor {
    TensorType type = TensorType::float32;
    std::vector<int> shape;
    std::vector<float> floats;        // when type == float32
    std::vector<std::int32_t> ints;   // when type == int32

    static GraphTensor makeFloat(std::vector<int> shape) {
        GraphTensor t;
        t.type = TensorType::float32;
        t.shape = std::move(shape);
        t.floats = takeFloatStorage(t.elementCount());
        return t;
    }
    static GraphTensor makeInt(std::vector<int> shape) {
        GraphTensor t;
        t.type = TensorType::int32;
        t.shape = std::move(shape);
        t.ints.resize(t.elementCount());
        return t;
    }

    std::size_t elementCount() const {
        std::size_t n = 1;
        for (int d : shape) n *= static_cast<std::size_t>(d);
        return n;
    }
    int rank() const { return static_cast<int>(shape.size()); }
};

// "[1, 48, 48, 17]", for error texts.
inline std::string describeShape(const std::vector<int>& shape) {
    std::string s = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
}

}  // namespace PoseInference
