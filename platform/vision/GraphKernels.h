#pragma once
// The numeric kernels of the inference engine, one per graph operation, on NHWC float tensors
// where images are involved. Each checks its operands and throws GraphRunError on a mismatch.
// Convolutions run as a GEMM (OpenBLAS), over an im2col copy unless the kernel is 1x1 with unit
// stride; depthwise convolutions are direct loops with the channel innermost. Every kernel runs
// on the calling thread alone (OpenBLAS is set to one thread for the whole process).
#include <optional>
#include <span>
#include <vector>

#include "platform/vision/GraphTensor.h"

namespace PoseInference {

enum class Padding { same, valid };
// hardSwish is x * scale * relu6(x + offset), the form MobileNetV3 graphs write out as four nodes.
enum class Activation { none, relu, relu6, hardSwish };
enum class BinaryOp { add, sub, mul, realDiv, squaredDifference, floorDiv };

struct ConvSpec {
    int strideY = 1;
    int strideX = 1;
    Padding padding = Padding::same;
    Activation activation = Activation::none;
    float hardSwishScale = 1.0f / 6.0f;
    float hardSwishOffset = 3.0f;
};

// NHWC input, HWIO filter [kh, kw, cin, cout], optional bias [cout].
GraphTensor conv2d(const GraphTensor& input, const GraphTensor& filter, const GraphTensor* bias, const ConvSpec& conv);

// NHWC input, filter [kh, kw, c, 1], optional bias [c].
GraphTensor depthwiseConv2d(const GraphTensor& input, const GraphTensor& filter, const GraphTensor* bias,
                            const ConvSpec& conv);

// NHWC bilinear resize as TensorFlow defines it (align_corners / half_pixel_centers).
GraphTensor resizeBilinear(const GraphTensor& input, int outHeight, int outWidth, bool alignCorners,
                           bool halfPixelCenters);

// Element-wise with NumPy broadcasting; both operands of one type. floorDiv is for integers only.
GraphTensor binary(BinaryOp op, const GraphTensor& a, const GraphTensor& b);
// The same, writing into `a`'s storage when `a` already has the result's shape (a operand that
// is read for the last time need not be copied).
GraphTensor binary(BinaryOp op, GraphTensor&& a, const GraphTensor& b);

// NHWC transposed convolution (TensorFlow's Conv2DBackpropInput): `input` [n, h, w, cin] spread
// through the filter [kh, kw, cout, cin] into an output of outHeight x outWidth, the geometry
// being that of the forward convolution that would map the output back to the input.
GraphTensor conv2dBackpropInput(const GraphTensor& input, const GraphTensor& filter, int outHeight, int outWidth,
                                const ConvSpec& conv);

// NHWC average pooling; with SAME padding the cells outside the image are left out of the mean.
GraphTensor avgPool(const GraphTensor& input, int kernelY, int kernelX, const ConvSpec& conv);

// Element-wise sum of tensors of one shape and type.
GraphTensor addN(std::span<const GraphTensor* const> parts);

GraphTensor activation(const GraphTensor& x, Activation activation);
GraphTensor activation(GraphTensor&& x, Activation activation);  // in place
GraphTensor sigmoid(const GraphTensor& x);
GraphTensor sigmoid(GraphTensor&& x);  // in place
GraphTensor squareRoot(const GraphTensor& x);
// Float to int truncates toward zero and refuses non-finite or out-of-range values.
GraphTensor cast(const GraphTensor& x, TensorType to);

// Index of the largest value along `axis` (the first on ties); the axis is removed.
GraphTensor argMax(const GraphTensor& x, int axis);
// TensorFlow's GatherNd: the last dimension of `indices` addresses the leading dimensions of `params`.
GraphTensor gatherNd(const GraphTensor& params, const GraphTensor& indices);

GraphTensor reshape(const GraphTensor& x, std::span<const std::int32_t> shape);  // one entry may be -1
GraphTensor expandDims(const GraphTensor& x, int axis);
GraphTensor squeeze(const GraphTensor& x, std::span<const int> axes);  // empty: every dimension of size 1
std::vector<GraphTensor> unpack(const GraphTensor& x, int axis, int count);
GraphTensor pack(std::span<const GraphTensor* const> parts, int axis);
GraphTensor concat(std::span<const GraphTensor* const> parts, int axis);

}  // namespace PoseInference
