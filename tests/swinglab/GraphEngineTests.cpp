/*
 * Tests a small neural-network engine from the bottom up: single tensor kernels, the SHA-256
 * digest, the preparation of photos as model input, and whole graphs loaded from JSON and weight
 * bytes. Kernels are checked against hand-worked numbers and against slow reference loops fed with
 * seeded random tensors. Graph tests build a tiny model in memory, then damage one part at a time
 * to see the loader refuse it. The last test needs the installed models in the build directory and
 * compares the merged plan with the graph as written.
 */
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/vision/GraphKernels.h"
#include "platform/vision/ModelInputFrame.h"
#include "platform/vision/Sha256.h"
#include "platform/vision/TfjsGraphModel.h"

using namespace PoseInference;

namespace {

// Builds a float tensor from literal values. makeFloat sizes the storage from the shape, so the
// size check catches a literal list that doesn't fit; an empty shape is a scalar and takes one
// value.
GraphTensor floats(std::vector<int> shape, std::vector<float> values) {
    GraphTensor t = GraphTensor::makeFloat(std::move(shape));
    EXPECT_EQ(t.floats.size(), values.size());
    t.floats = std::move(values);
    return t;
}

GraphTensor ints(std::vector<int> shape, std::vector<std::int32_t> values) {
    GraphTensor t = GraphTensor::makeInt(std::move(shape));
    EXPECT_EQ(t.ints.size(), values.size());
    t.ints = std::move(values);
    return t;
}

// Fills a tensor with values from -1 to 1. The seed is fixed by the caller, so a failing case
// gives the same numbers on the next run.
GraphTensor randomTensor(std::vector<int> shape, unsigned seed) {
    GraphTensor t = GraphTensor::makeFloat(std::move(shape));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (float& v : t.floats) v = d(rng);
    return t;
}

// Straightforward convolution with TensorFlow's SAME/VALID geometry, for comparison.
GraphTensor referenceConv(const GraphTensor& in, const GraphTensor& f, int stride, Padding padding, bool depthwise) {
    const int h = in.shape[1], w = in.shape[2], cin = in.shape[3];
    // Tensors are laid out as batch, height, width, channel with a batch of 1. The filter is
    // height, width, input channels, output channels; a depthwise filter has one weight per input
    // channel, so the output keeps the input's channel count.
    const int kh = f.shape[0], kw = f.shape[1], cout = depthwise ? cin : f.shape[3];
    int ho, wo, pt, pl;
    if (padding == Padding::same) {
        // SAME gives ceil(size / stride) outputs. The padding needed is split in half, and an odd
        // cell goes to the bottom or right because the division rounds down: 4 rows, kernel 3 and
        // stride 2 give 2 outputs and one row of padding, so pt is 0.
        ho = (h + stride - 1) / stride, wo = (w + stride - 1) / stride;
        pt = std::max((ho - 1) * stride + kh - h, 0) / 2, pl = std::max((wo - 1) * stride + kw - w, 0) / 2;
    } else {
        ho = (h - kh) / stride + 1, wo = (w - kw) / stride + 1, pt = pl = 0;
    }
    GraphTensor out = GraphTensor::makeFloat({1, ho, wo, cout});
    for (int oy = 0; oy < ho; ++oy)
        for (int ox = 0; ox < wo; ++ox)
            for (int co = 0; co < cout; ++co) {
                // Summing in double keeps the reference's own rounding error well below the
                // tolerance of the comparison.
                double acc = 0;
                for (int ky = 0; ky < kh; ++ky)
                    for (int kx = 0; kx < kw; ++kx) {
                        const int iy = oy * stride + ky - pt, ix = ox * stride + kx - pl;
                        // Skipping a cell outside the image has the same effect as padding with
                        // zeros.
                        if (iy < 0 || iy >= h || ix < 0 || ix >= w) continue;
                        if (depthwise) {
                            acc += in.floats[(iy * w + ix) * cin + co] * f.floats[(ky * kw + kx) * cin + co];
                        } else {
                            for (int ci = 0; ci < cin; ++ci)
                                acc += in.floats[(iy * w + ix) * cin + ci] * f.floats[((ky * kw + kx) * cin + ci) * cout + co];
                        }
                    }
                out.floats[(oy * wo + ox) * cout + co] = static_cast<float>(acc);
            }
    return out;
}

// Transposed convolution written as its definition: each output cell gathers the input cells
// whose forward window covers it.
GraphTensor referenceTransposedConv(const GraphTensor& in, const GraphTensor& f, int outH, int outW, int stride,
                                    Padding padding) {
    const int h = in.shape[1], w = in.shape[2], cin = in.shape[3];
    // The two channel axes are swapped compared with referenceConv, because this is the filter of
    // the forward convolution that would turn the output back into the input.
    const int kh = f.shape[0], kw = f.shape[1], cout = f.shape[2];
    // Padding is computed for that forward convolution, from outH down to h, so it shifts the
    // output rather than the input.
    const int pt = padding == Padding::same ? std::max((h - 1) * stride + kh - outH, 0) / 2 : 0;
    const int pl = padding == Padding::same ? std::max((w - 1) * stride + kw - outW, 0) / 2 : 0;
    GraphTensor out = GraphTensor::makeFloat({1, outH, outW, cout});
    for (int oy = 0; oy < outH; ++oy)
        for (int ox = 0; ox < outW; ++ox)
            for (int co = 0; co < cout; ++co) {
                double acc = 0;
                for (int ky = 0; ky < kh; ++ky)
                    for (int kx = 0; kx < kw; ++kx) {
                        // Forward input row oy belongs to window row iy when iy * stride - pt + ky
                        // = oy. Solving for iy gives ny / stride, which counts only if it divides
                        // evenly: with stride 2, kernel 2 and pt 0, output row 3 gets nothing from
                        // ky 0 (ny is 3) and input row 1 from ky 1 (ny is 2).
                        const int ny = oy + pt - ky, nx = ox + pl - kx;
                        // The sign is tested first because -2 % 2 is 0 in C++ and would pass the
                        // divisibility test as row -1.
                        if (ny < 0 || nx < 0 || ny % stride || nx % stride) continue;
                        const int iy = ny / stride, ix = nx / stride;
                        if (iy >= h || ix >= w) continue;
                        for (int ci = 0; ci < cin; ++ci)
                            acc += in.floats[(iy * w + ix) * cin + ci] * f.floats[((ky * kw + kx) * cout + co) * cin + ci];
                    }
                out.floats[(oy * outW + ox) * cout + co] = static_cast<float>(acc);
            }
    return out;
}

// Average pooling as TensorFlow defines it: SAME windows average only the cells inside the image.
GraphTensor referenceAvgPool(const GraphTensor& in, int k, int stride, Padding padding) {
    const int h = in.shape[1], w = in.shape[2], c = in.shape[3];
    int ho, wo, pt, pl;
    if (padding == Padding::same) {
        ho = (h + stride - 1) / stride, wo = (w + stride - 1) / stride;
        pt = std::max((ho - 1) * stride + k - h, 0) / 2, pl = std::max((wo - 1) * stride + k - w, 0) / 2;
    } else {
        ho = (h - k) / stride + 1, wo = (w - k) / stride + 1, pt = pl = 0;
    }
    GraphTensor out = GraphTensor::makeFloat({1, ho, wo, c});
    for (int oy = 0; oy < ho; ++oy)
        for (int ox = 0; ox < wo; ++ox)
            for (int ch = 0; ch < c; ++ch) {
                double acc = 0;
                // Counts the cells that really lie inside the image, because the divisor is n and
                // not k * k. With 7 rows, kernel 3, stride 2 and SAME padding, the first window
                // covers rows -1 to 1 and averages only two of them.
                int n = 0;
                for (int ky = 0; ky < k; ++ky)
                    for (int kx = 0; kx < k; ++kx) {
                        const int iy = oy * stride + ky - pt, ix = ox * stride + kx - pl;
                        if (iy < 0 || iy >= h || ix < 0 || ix >= w) continue;
                        acc += in.floats[(iy * w + ix) * c + ch];
                        ++n;
                    }
                out.floats[(oy * wo + ox) * c + ch] = static_cast<float>(acc / n);
            }
    return out;
}

// Compares shapes first, so that the element loop can't run past the end of the actual data. A
// failed ASSERT leaves only this helper; the calling test goes on with its next case.
void expectNear(const GraphTensor& expected, const GraphTensor& actual, float tolerance) {
    ASSERT_EQ(expected.shape, actual.shape);
    for (std::size_t i = 0; i < expected.floats.size(); ++i) {
        ASSERT_NEAR(expected.floats[i], actual.floats[i], tolerance) << "element " << i;
    }
}

}  // namespace

// Only the bottom and right need padding here. The top-left output sums the full 3 x 3 block 1, 2,
// 3, 5, 6, 7, 9, 10, 11 to 54, and the bottom-right one sees just 11, 12, 15, 16, again 54.
// Padding at the top and left instead would change all four sums.
TEST(GraphKernels, StrideTwoSamePadsTheBottomAndRightAsTensorFlowDoes) {
    GraphTensor in = GraphTensor::makeFloat({1, 4, 4, 1});
    for (int i = 0; i < 16; ++i) in.floats[i] = float(i + 1);
    const GraphTensor ones = floats({3, 3, 1, 1}, std::vector<float>(9, 1.0f));
    const ConvSpec geometry{2, 2, Padding::same, Activation::none};
    const auto conv = conv2d(in, ones, nullptr, geometry);
    EXPECT_EQ((std::vector<int>{1, 2, 2, 1}), conv.shape);
    EXPECT_EQ((std::vector<float>{54, 45, 72, 54}), conv.floats);
    // With a single channel, a normal and a depthwise filter have the same shape and meaning, so
    // one filter serves both kernels.
    const auto depthwise = depthwiseConv2d(in, ones, nullptr, geometry);
    EXPECT_EQ(conv.floats, depthwise.floats);
}

TEST(GraphKernels, ConvolutionsMatchAStraightforwardLoop) {
    struct Case {
        std::vector<int> input;
        int kernel, outChannels, stride;
        Padding padding;
    };
    const Case cases[] = {
        {{1, 7, 6, 3}, 3, 4, 2, Padding::same},
        {{1, 7, 6, 3}, 3, 5, 1, Padding::valid},
        {{1, 5, 5, 8}, 1, 6, 1, Padding::same},  // the GEMM-only path
        {{1, 6, 5, 4}, 1, 3, 2, Padding::valid},
    };
    // The seed goes up for every tensor, so input and filters are never the same sequence, while
    // each run still repeats the same data.
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE("kernel " + std::to_string(c.kernel) + " stride " + std::to_string(c.stride));
        const auto in = randomTensor(c.input, seed++);
        const auto filter = randomTensor({c.kernel, c.kernel, c.input[3], c.outChannels}, seed++);
        // The kernel and the loop add the products in different orders, so their float results may
        // differ slightly and can't be compared exactly.
        expectNear(referenceConv(in, filter, c.stride, c.padding, false),
                   conv2d(in, filter, nullptr, {c.stride, c.stride, c.padding, Activation::none}), 1e-4f);
        const auto dwFilter = randomTensor({c.kernel, c.kernel, c.input[3], 1}, seed++);
        expectNear(referenceConv(in, dwFilter, c.stride, c.padding, true),
                   depthwiseConv2d(in, dwFilter, nullptr, {c.stride, c.stride, c.padding, Activation::none}), 1e-4f);
    }
}

TEST(GraphKernels, BiasAndActivationsAreApplied) {
    // The 1x1 filter computes 2 x + 0.5, giving -3.5, 2.5 and 10.5: one value below 0, one inside
    // the range of relu6 and one above 6, so each activation shows both its bounds.
    const auto in = floats({1, 1, 3, 1}, {-2.0f, 1.0f, 5.0f});
    const auto filter = floats({1, 1, 1, 1}, {2.0f});
    const auto bias = floats({1}, {0.5f});
    EXPECT_EQ((std::vector<float>{-3.5f, 2.5f, 10.5f}), conv2d(in, filter, &bias, {}).floats);
    EXPECT_EQ((std::vector<float>{0.0f, 2.5f, 10.5f}), conv2d(in, filter, &bias, {1, 1, Padding::same, Activation::relu}).floats);
    EXPECT_EQ((std::vector<float>{0.0f, 2.5f, 6.0f}),
              depthwiseConv2d(in, filter, &bias, {1, 1, Padding::same, Activation::relu6}).floats);
    // Hard swish: x * 1/6 * relu6(x + 3) of -3.5, 2.5, 10.5.
    ConvSpec swish{1, 1, Padding::same, Activation::hardSwish};
    const auto hs = conv2d(in, filter, &bias, swish).floats;
    // The first input is -3.5 + 3 = -0.5, which relu6 turns into 0; the last is 13.5, which it
    // cuts to 6, so the value passes through almost unchanged. The factor is written as 1.0f /
    // 6.0f to round as a float multiplication does.
    const float expected[] = {0.0f, 2.5f * (1.0f / 6.0f) * 5.5f, 10.5f * (1.0f / 6.0f) * 6.0f};
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(expected[i], hs[i]) << i;
    // A bias needs one value per output channel, and a filter's third axis must equal the input's
    // channel count; either mismatch is refused instead of being broadcast.
    const auto wrongBias = floats({2}, {0, 0});
    EXPECT_THROW(conv2d(in, filter, &wrongBias, {}), GraphRunError);
    EXPECT_THROW(conv2d(in, floats({1, 1, 2, 1}, {1, 1}), nullptr, {}), GraphRunError);
}

TEST(GraphKernels, ResizeBilinearSamplingModes) {
    const auto in = floats({1, 1, 2, 1}, {0.0f, 1.0f});
    struct Case {
        bool alignCorners, halfPixel;
        std::vector<float> expected;
    };
    // The modes differ in the source position of output x when 2 columns become 4. Half-pixel uses
    // (x + 0.5) / 2 - 0.5, so -0.25, 0.25, 0.75, 1.25; the plain mode uses x / 2; aligned corners
    // use x / 3, so both ends meet exactly. Positions outside the image are clamped to the edge,
    // which gives the repeated 1.0 in the plain mode.
    const Case cases[] = {
        {false, true, {0.0f, 0.25f, 0.75f, 1.0f}},
        {false, false, {0.0f, 0.5f, 1.0f, 1.0f}},
        {true, false, {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        const auto out = resizeBilinear(in, 1, 4, c.alignCorners, c.halfPixel);
        ASSERT_EQ(4u, out.floats.size());
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(c.expected[i], out.floats[i], 1e-6f) << c.alignCorners << c.halfPixel << i;
    }
}

TEST(GraphKernels, ElementWiseBroadcastsLikeNumPy) {
    // Shapes are aligned from the right, so {1, 3} acts as {1, 1, 3}, and each axis of size 1 is
    // stretched: the result is {2, 2, 3}.
    const auto a = floats({2, 2, 1}, {1, 2, 3, 4});
    const auto b = floats({1, 3}, {10, 20, 30});
    const auto diff = binary(BinaryOp::sub, a, b);
    EXPECT_EQ((std::vector<int>{2, 2, 3}), diff.shape);
    EXPECT_EQ((std::vector<float>{-9, -19, -29, -8, -18, -28, -7, -17, -27, -6, -16, -26}), diff.floats);
    const auto sq = binary(BinaryOp::squaredDifference, floats({2}, {1, 5}), floats({}, {3}));
    EXPECT_EQ((std::vector<float>{4, 4}), sq.floats);
    // Floor division rounds towards minus infinity: -7 / 2 is -4, where C++ integer division would
    // give -3.
    EXPECT_EQ((std::vector<std::int32_t>{-4, 3, -4, 0}),
              binary(BinaryOp::floorDiv, ints({4}, {-7, 7, -8, 1}), ints({1}, {2})).ints);
    EXPECT_THROW(binary(BinaryOp::floorDiv, ints({1}, {1}), ints({1}, {0})), GraphRunError);
    EXPECT_THROW(binary(BinaryOp::add, floats({2}, {1, 2}), floats({3}, {1, 2, 3})), GraphRunError);
    // Operands of different types are refused, not converted.
    EXPECT_THROW(binary(BinaryOp::add, floats({1}, {1}), ints({1}, {1})), GraphRunError);
}

// Every way one operand can be laid over the other (same shape, scalar either side, a trailing
// block either side, a middle axis) gives what an index-by-index loop gives, copied or in place.
TEST(GraphKernels, ElementWiseMatchesAnIndexLoopForEveryLayout) {
    struct Case {
        std::vector<int> a, b;
    };
    const Case cases[] = {
        {{1, 4, 5, 3}, {1, 4, 5, 3}}, {{1, 4, 5, 3}, {}},        {{}, {1, 4, 5, 3}},       {{1, 4, 5, 3}, {3}},
        {{3}, {1, 4, 5, 3}},          {{1, 4, 5, 3}, {1, 1, 1, 3}}, {{1, 1, 1, 3}, {1, 4, 5, 3}}, {{1, 4, 5, 3}, {5, 3}},
        {{1, 4, 5, 3}, {1, 4, 1, 3}}, {{4, 1}, {1, 3}},          {{1, 4, 5, 1}, {1, 1, 1, 3}},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(describeShape(c.a) + " with " + describeShape(c.b));
        const auto a = randomTensor(c.a, seed++), b = randomTensor(c.b, seed++);
        const int rank = int(std::max(c.a.size(), c.b.size()));
        std::vector<int> shape(rank);
        for (int d = 0; d < rank; ++d) {
            // Axis d of the result maps to axis d minus the rank difference of the operand. A
            // negative number means the operand lacks that axis, which then counts as size 1: for
            // {3} against a rank of 4, only d = 3 reads the operand.
            const int da = d - (rank - int(c.a.size())), db = d - (rank - int(c.b.size()));
            shape[d] = std::max(da >= 0 ? c.a[da] : 1, db >= 0 ? c.b[db] : 1);
        }
        GraphTensor expected = GraphTensor::makeFloat(shape);
        std::vector<int> index(rank, 0);
        for (std::size_t i = 0; i < expected.floats.size(); ++i) {
            std::size_t ia = 0, ib = 0;
            for (int d = 0; d < rank; ++d) {
                const int da = d - (rank - int(c.a.size())), db = d - (rank - int(c.b.size()));
                // Builds the flat offset axis by axis. An axis of size 1 always contributes
                // position 0, which is what repeats its value along the result.
                if (da >= 0) ia = ia * c.a[da] + (c.a[da] == 1 ? 0 : index[d]);
                if (db >= 0) ib = ib * c.b[db] + (c.b[db] == 1 ? 0 : index[d]);
            }
            expected.floats[i] = a.floats[ia] - b.floats[ib];
            // Steps the index like an odometer: the last axis goes up by one, and an axis that
            // reaches its size returns to 0 and carries into the one before it.
            for (int d = rank - 1; d >= 0 && ++index[d] == shape[d]; --d) index[d] = 0;
        }
        EXPECT_EQ(expected.floats, binary(BinaryOp::sub, a, b).floats);
        // Passing a temporary lets the kernel reuse the operand's storage for the result. A copy
        // is moved in because a is const, and a const tensor could not be given away.
        GraphTensor scratch = a;
        EXPECT_EQ(expected.floats, binary(BinaryOp::sub, std::move(scratch), b).floats);
    }
}

TEST(GraphKernels, TransposedConvolutionMatchesItsDefinition) {
    struct Case {
        std::vector<int> input;
        int kernel, outChannels, stride, outH, outW;
        Padding padding;
    };
    // Each output size is one that the forward convolution maps back to the input: 8 x 9 at stride
    // 2 with SAME gives 4 x 5, and 7 x 9 with kernel 3 and VALID gives (7 - 3) / 2 + 1 = 3 by 4.
    const Case cases[] = {
        {{1, 4, 5, 3}, 2, 2, 2, 8, 10, Padding::same},  // the segmentation model's last layer
        {{1, 4, 5, 3}, 3, 2, 2, 8, 9, Padding::same},   // odd output: uneven padding
        {{1, 3, 3, 2}, 3, 4, 1, 3, 3, Padding::same},
        {{1, 3, 4, 2}, 3, 1, 2, 7, 9, Padding::valid},
    };
    unsigned seed = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE("kernel " + std::to_string(c.kernel) + " stride " + std::to_string(c.stride) + " out " +
                     std::to_string(c.outH) + " x " + std::to_string(c.outW));
        const auto in = randomTensor(c.input, seed++);
        // The output channels come before the input channels, the reverse of the filters for
        // conv2d.
        const auto filter = randomTensor({c.kernel, c.kernel, c.outChannels, c.input[3]}, seed++);
        expectNear(referenceTransposedConv(in, filter, c.outH, c.outW, c.stride, c.padding),
                   conv2dBackpropInput(in, filter, c.outH, c.outW, {c.stride, c.stride, c.padding, Activation::none}),
                   1e-4f);
    }
    // For the first refusal below, 12 rows at stride 2 would give 6 rows going forward, but this
    // input has 4. For the second, the filter's last axis is 2 while the input has 3 channels.
    const auto in = randomTensor({1, 4, 4, 3}, 1);
    // An output size whose forward convolution does not give the input back, and a filter of
    // the wrong depth.
    EXPECT_THROW(conv2dBackpropInput(in, randomTensor({2, 2, 1, 3}, 2), 12, 8, {2, 2, Padding::same, Activation::none}),
                 GraphRunError);
    EXPECT_THROW(conv2dBackpropInput(in, randomTensor({2, 2, 1, 2}, 2), 8, 8, {2, 2, Padding::same, Activation::none}),
                 GraphRunError);
}

TEST(GraphKernels, AveragePoolingMatchesItsDefinition) {
    struct Case {
        std::vector<int> input;
        int kernel, stride;
        Padding padding;
    };
    // The cases include windows that tile the image, windows that overlap, and SAME windows that
    // reach past an edge, where the number of averaged cells changes from one output to the next.
    const Case cases[] = {
        {{1, 8, 8, 3}, 8, 8, Padding::valid},  // global pooling, as the model uses it
        {{1, 7, 6, 2}, 3, 2, Padding::valid},
        {{1, 7, 6, 2}, 3, 2, Padding::same},   // edge windows average fewer cells
        {{1, 5, 5, 1}, 2, 1, Padding::same},
    };
    unsigned seed = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE("kernel " + std::to_string(c.kernel) + " stride " + std::to_string(c.stride));
        const auto in = randomTensor(c.input, seed++);
        expectNear(referenceAvgPool(in, c.kernel, c.stride, c.padding),
                   avgPool(in, c.kernel, c.kernel, {c.stride, c.stride, c.padding, Activation::none}), 1e-5f);
    }
    EXPECT_EQ((std::vector<float>{2.5f}), avgPool(floats({1, 2, 2, 1}, {1, 2, 3, 4}), 2, 2, {2, 2, Padding::valid}).floats);
}

TEST(GraphKernels, AddNAndStandaloneActivations) {
    const auto a = floats({1, 3}, {1, -2, 7});
    const auto b = floats({1, 3}, {0.5f, 0.5f, 0.5f});
    const auto c = floats({1, 3}, {-4, 10, 1});
    // The kernel takes a list of pointers, so the tensors must outlive the call. The first sum is
    // 1 + 0.5 - 4 = -2.5.
    const GraphTensor* three[] = {&a, &b, &c};
    EXPECT_EQ((std::vector<float>{-2.5f, 8.5f, 8.5f}), addN(three).floats);
    const auto wide = floats({3, 1}, {1, 2, 3});
    const GraphTensor* mismatched[] = {&a, &wide};
    EXPECT_THROW(addN(mismatched), GraphRunError);  // AddN does not broadcast
    EXPECT_EQ((std::vector<float>{1, 0, 7}), activation(a, Activation::relu).floats);
    EXPECT_EQ((std::vector<float>{1, 0, 6}), activation(a, Activation::relu6).floats);
}

TEST(GraphKernels, IndexingAndShapeOperations) {
    // ArgMax keeps the first of equal values.
    const auto scores = floats({1, 4, 2}, {0.1f, 0.9f, 0.7f, 0.9f, 0.7f, 0.2f, 0.3f, 0.9f});
    // Along axis 1 the first channel holds 0.1, 0.7, 0.7, 0.3, so the tie goes to index 1; the
    // second holds 0.9 three times and gives 0. The axis searched disappears from the shape.
    EXPECT_EQ((std::vector<std::int32_t>{1, 0}), argMax(scores, 1).ints);
    EXPECT_EQ((std::vector<int>{1, 2}), argMax(scores, 1).shape);

    GraphTensor params = GraphTensor::makeFloat({2, 3, 2});
    for (int i = 0; i < 12; ++i) params.floats[i] = float(i);
    // Each index pair selects along the first two axes and returns the whole last axis: (1, 2)
    // starts at (1 x 3 + 2) x 2 = 10, so it picks 10 and 11.
    const auto picked = gatherNd(params, ints({2, 2}, {1, 2, 0, 0}));
    EXPECT_EQ((std::vector<int>{2, 2}), picked.shape);
    EXPECT_EQ((std::vector<float>{10, 11, 0, 1}), picked.floats);
    // Row 2 doesn't exist when the first axis has size 2; the index is checked rather than read
    // out of bounds.
    EXPECT_THROW(gatherNd(params, ints({1, 2}, {2, 0})), GraphRunError);

    // Splits the last axis into its two slices and removes it, so the first part holds the even
    // numbers in shape {2, 3}. Packing the parts on the same axis must restore the original order.
    const auto parts = unpack(params, 2, 2);
    ASSERT_EQ(2u, parts.size());
    EXPECT_EQ((std::vector<float>{0, 2, 4, 6, 8, 10}), parts[0].floats);
    const GraphTensor* both[] = {&parts[0], &parts[1]};
    EXPECT_EQ(params.floats, pack(both, 2).floats);
    // Joining keeps the number of axes, unlike pack, and -1 means the last axis. The data
    // therefore alternates row by row: 0, 2, 4 from the first part, then 1, 3, 5 from the second.
    const auto joined = concat(both, -1);
    EXPECT_EQ((std::vector<int>{2, 6}), joined.shape);
    EXPECT_EQ((std::vector<float>{0, 2, 4, 1, 3, 5, 6, 8, 10, 7, 9, 11}), joined.floats);
    const auto wide = concat(both, 0);
    EXPECT_EQ((std::vector<int>{4, 3}), wide.shape);

    // The -1 is worked out from the 12 elements: 12 / 3 = 4. With 5 there is no whole answer, so
    // the reshape is refused.
    EXPECT_EQ((std::vector<int>{3, 4}), reshape(params, std::vector<std::int32_t>{3, -1}).shape);
    EXPECT_THROW(reshape(params, std::vector<std::int32_t>{5, -1}), GraphRunError);
    EXPECT_EQ((std::vector<int>{2, 3, 2, 1}), expandDims(params, -1).shape);
    // An empty axis list removes every axis of size 1.
    EXPECT_EQ((std::vector<int>{2}), squeeze(floats({1, 2, 1}, {1, 2}), std::vector<int>{}).shape);
    // NaN has no integer value, so the cast throws; ordinary fractions are cut towards zero, -2.7
    // to -2.
    EXPECT_THROW(cast(floats({1}, {std::nanf("")}), TensorType::int32), GraphRunError);
    EXPECT_EQ((std::vector<std::int32_t>{-2, 3}), cast(floats({2}, {-2.7f, 3.9f}), TensorType::int32).ints);
}

TEST(Sha256, KnownDigests) {
    // Passes the characters as raw bytes with their length, so the terminating zero of the string
    // is not hashed.
    auto hex = [](const std::string& s) {
        return sha256Hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    };
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", hex(""));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", hex("abc"));
    // This message has 56 bytes. The end marker and the 8-byte length no longer fit in its 64-byte
    // block (56 + 1 + 8 = 65), so the padding must spill into a second one.
    EXPECT_EQ("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
              hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"));
    // A million bytes are exactly 15625 blocks, so this covers long input and a final block made
    // of padding alone.
    EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0", hex(std::string(1000000, 'a')));
}

TEST(ModelInputFrame, LetterboxesAndMapsBack) {
    // 8 x 4: left half grey 200, right half black; one transparent grey pixel counts as black.
    PlatformImage::RgbaImage image;
    image.width = 8;
    image.height = 4;
    image.pixels.assign(8 * 4 * 4, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            std::uint8_t* p = image.pixels.data() + (y * 8 + x) * 4;
            p[0] = p[1] = p[2] = x < 4 ? 200 : 0;
            p[3] = 255;
        }
    // Clears only the alpha of the pixel in column 0 of the bottom row; its colour stays 200, so
    // the test fails if transparency is ignored.
    image.pixels[(3 * 8 + 0) * 4 + 3] = 0;
    // Fitting 8 x 4 into a square of 4 halves both sides to 4 x 2. The two rows left over are
    // shared equally, so the content starts at row 1.
    const auto frame = makeModelInputFrame(image, 4);
    EXPECT_EQ(4, frame.contentWidth);
    EXPECT_EQ(2, frame.contentHeight);
    EXPECT_EQ(0, frame.offsetX);
    EXPECT_EQ(1, frame.offsetY);
    // Reads the red value only, which is enough because all the pixels are grey.
    auto at = [&](int x, int y) { return frame.rgb.ints[(y * 4 + x) * 3]; };
    EXPECT_EQ(0, at(0, 0));    // padding row above
    EXPECT_EQ(200, at(0, 1));  // each output pixel averages 2 x 2 source pixels
    EXPECT_EQ(200, at(1, 1));
    EXPECT_EQ(0, at(2, 1));
    EXPECT_EQ(150, at(0, 2));  // three grey and one transparent
    EXPECT_EQ(0, at(0, 3));    // padding row below
    float x = 0, y = 0;
    // Turns a position in the square, as a fraction of its side, into a fraction of the photo. The
    // centre stays the centre because the padding is even on both sides.
    frame.toPhoto(0.5f, 0.5f, x, y);
    EXPECT_FLOAT_EQ(0.5f, x);
    EXPECT_FLOAT_EQ(0.5f, y);
    // At y = 0 the position is one row above the content, (0 x 4 - 1) / 2 = -0.5, which is limited
    // to 0; x has no padding and passes through.
    frame.toPhoto(0.25f, 0.0f, x, y);  // inside the padding: clamped to the top edge
    EXPECT_FLOAT_EQ(0.25f, x);
    EXPECT_FLOAT_EQ(0.0f, y);
    EXPECT_THROW(makeModelInputFrame(PlatformImage::RgbaImage{}, 4), GraphRunError);

    // A large photo (thinned before averaging) still averages to the colours of its halves.
    PlatformImage::RgbaImage large;
    // Half of 1602 is 801, and each of the four output columns covers 400.5 source columns, so the
    // colour edge falls exactly between output columns 1 and 2 and no column mixes the halves.
    large.width = 1602;
    large.height = 801;
    large.pixels.assign(std::size_t(large.width) * large.height * 4, 255);
    // Writes three bytes per pixel and leaves alpha at 255, so the right half is opaque black
    // rather than transparent.
    for (std::uint32_t y = 0; y < large.height; ++y)
        for (std::uint32_t x = large.width / 2; x < large.width; ++x) std::fill_n(large.pixels.data() + (y * large.width + x) * 4, 3, 0);
    const auto big = makeModelInputFrame(large, 4);
    auto bigAt = [&](int x, int y) { return big.rgb.ints[(y * 4 + x) * 3]; };
    EXPECT_EQ((std::vector<int>{255, 255, 0, 0}), (std::vector<int>{bigAt(0, 1), bigAt(1, 2), bigAt(2, 1), bigAt(3, 2)}));
}

namespace {

// A three-node model: sigmoid(relu(2 x - 1)) through a fused 1x1 convolution, listed out of order.
std::string tinyModelJson(const std::string& convOp = "_FusedConv2D", const std::string& extraConvAttr = "",
                          const std::string& weightPath = "w.bin", const std::string& quantization = "float16") {
    // The parameters each replace one part of the model, so a test can spoil just that part.
    // extraConvAttr is pasted after the last attribute of the convolution and must begin with a
    // comma. The input "^x" is a control dependency, which orders nodes but carries no data, and
    // the -1 sizes let the image have any height and width. The weights are read in manifest
    // order, w before b.
    return R"({"format":"graph-model","modelTopology":{"node":[
      {"name":"out","op":"Sigmoid","input":["conv"]},
      {"name":"conv","op":")" + convOp + R"(","input":["x","w","b","^x"],"attr":{
        "padding":{"s":"U0FNRQ=="},"strides":{"list":{"i":["1","1","1","1"]}},
        "fused_ops":{"list":{"s":["Qmlhc0FkZA==","UmVsdQ=="]}},"num_args":{"i":"1"})" + extraConvAttr + R"(}},
      {"name":"x","op":"Placeholder","attr":{"dtype":{"type":"DT_FLOAT"},
        "shape":{"shape":{"dim":[{"size":"1"},{"size":"-1"},{"size":"-1"},{"size":"1"}]}}}},
      {"name":"w","op":"Const"},
      {"name":"b","op":"Const"}]},
     "weightsManifest":[{"paths":[")" + weightPath + R"("],"weights":[
       {"name":"w","shape":[1,1,1,1],"dtype":"float32","quantization":{"dtype":")" + quantization + R"(","original_dtype":"float32"}},
       {"name":"b","shape":[1],"dtype":"float32"}]}]})";
}

// Weight bytes of tinyModelJson: 2.0 as float16, then -1.0 as float32.
std::vector<std::uint8_t> tinyWeights() {
    // The layout is two bytes for w and four for b, with no gap. Half-precision 2.0 is 0x4000,
    // stored low byte first, so only the second byte is set.
    std::vector<std::uint8_t> bytes(6, 0);
    bytes[1] = 0x40;
    const float bias = -1.0f;
    // The float starts at offset 2, which isn't aligned for it, so it is copied as bytes instead
    // of written through a float pointer.
    std::memcpy(bytes.data() + 2, &bias, 4);
    return bytes;
}

}  // namespace

TEST(TfjsGraphModel, RunsASmallGraphInDependencyOrder) {
    const auto model = TfjsGraphModel::fromMemory(tinyModelJson(), tinyWeights());
    // The list is sorted and names each operation once, although the model has two Const nodes.
    EXPECT_EQ((std::vector<std::string>{"Const", "Placeholder", "Sigmoid", "_FusedConv2D"}), model.operations());
    std::vector<std::pair<std::string, GraphTensor>> inputs;
    inputs.emplace_back("x", floats({1, 1, 3, 1}, {0.0f, 1.0f, 2.0f}));
    // Results come back in the order requested, not in the order computed. The suffix ":0" means
    // the first output of a node, so "out:0" and "out" are the same tensor.
    const auto out = model.run(inputs, {"out:0", "conv"});
    ASSERT_EQ(2u, out.size());
    // 2 x - 1 gives -1, 1 and 3, and relu lifts the first to 0; the sigmoid of that 0 is the 0.5
    // checked next.
    EXPECT_EQ((std::vector<float>{0.0f, 1.0f, 3.0f}), out[1].floats);
    EXPECT_NEAR(0.5f, out[0].floats[0], 1e-6f);
    EXPECT_NEAR(1.0f / (1.0f + std::exp(-3.0f)), out[0].floats[2], 1e-6f);

    std::vector<std::pair<std::string, GraphTensor>> wrong;
    // The placeholder declares four axes, so a tensor with two is refused, and the message must
    // name the node to help find the wrong input.
    wrong.emplace_back("x", floats({1, 3}, {0, 1, 2}));
    EXPECT_THAT([&] { model.run(wrong, {"out"}); }, testing::ThrowsMessage<GraphRunError>(testing::HasSubstr("node x")));
    EXPECT_THROW(model.run(inputs, {"nowhere"}), GraphRunError);
}

TEST(TfjsGraphModel, RefusesWhatTheEngineDoesNotRun) {
    struct Case {
        const char* name;
        std::string json;
        std::vector<std::uint8_t> weights;
        const char* says;
    };
    // One byte fewer leaves b with three of its four bytes; one byte more would go unused. The
    // total must match the manifest exactly in both directions.
    auto shortWeights = tinyWeights();
    shortWeights.pop_back();
    auto longWeights = tinyWeights();
    longWeights.push_back(0);
    const std::string cycle = R"({"modelTopology":{"node":[{"name":"s","op":"Sigmoid","input":["t"]},
        {"name":"t","op":"Sigmoid","input":["s"]}]},"weightsManifest":[]})";
    const std::string dangling = R"({"modelTopology":{"node":[{"name":"s","op":"Sigmoid","input":["ghost"]}]},"weightsManifest":[]})";
    // Each row changes one thing in a model that otherwise loads, and gives a piece of the message
    // that must appear. This shows that the loader stopped for the expected reason and not for
    // some other fault.
    const Case cases[] = {
        {"unknown operation", tinyModelJson("MaxPool"), tinyWeights(), "MaxPool"},
        {"dilation", tinyModelJson("_FusedConv2D", R"(,"dilations":{"list":{"i":["1","2","2","1"]}})"), tinyWeights(), "dilation"},
        {"channels first", tinyModelJson("_FusedConv2D", R"(,"data_format":{"s":"TkNIVw=="})"), tinyWeights(), "NCHW"},
        {"uint8 quantization", tinyModelJson("_FusedConv2D", "", "w.bin", "uint8"), tinyWeights(), "uint8"},
        {"short weights", tinyModelJson(), shortWeights, "too short"},
        {"extra weight bytes", tinyModelJson(), longWeights, "more than"},
        {"cycle", cycle, {}, "cycle"},
        {"dangling input", dangling, {}, "ghost"},
        {"not JSON", "{", {}, "not JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The error must come while loading, before any input is given, so a model that can't be
        // run is never returned to the caller.
        EXPECT_THAT([&] { TfjsGraphModel::fromMemory(c.json, c.weights); },
                    testing::ThrowsMessage<ModelLoadError>(testing::HasSubstr(c.says)));
    }
}

TEST(TfjsGraphModel, LoadsWeightsOnlyFromBesideTheModel) {
    // The process id keeps test processes running at the same time from writing into or deleting
    // each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("graph-model-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "inner");
    auto write = [](const std::filesystem::path& p, const std::string& s) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before it is loaded.
        std::ofstream(p, std::ios::binary).write(s.data(), static_cast<std::streamsize>(s.size()));
    };
    const auto w = tinyWeights();
    write(dir / "w.bin", std::string(w.begin(), w.end()));
    write(dir / "model.json", tinyModelJson());
    // From the inner directory, "../w.bin" leads to a file that exists and has the right content,
    // so the refusal can only come from the form of the path.
    write(dir / "inner" / "escape.json", tinyModelJson("_FusedConv2D", "", "../w.bin"));
    EXPECT_EQ(5u, TfjsGraphModel::load(dir / "model.json").nodeCount());
    EXPECT_THAT([&] { TfjsGraphModel::load(dir / "inner" / "escape.json"); },
                testing::ThrowsMessage<ModelLoadError>(testing::HasSubstr("not a plain file name")));
    EXPECT_THROW(TfjsGraphModel::load(dir / "absent.json"), ModelLoadError);
    std::filesystem::remove_all(dir);
}

// The merged plan (convolutions taking their bias, activation and hard swish) computes what the
// graph as written computes, on both installed models, with far fewer nodes.
TEST(TfjsGraphModel, MergedPlanAgreesWithTheGraphAsWritten) {
    struct Case {
        const char* file;
        const char* input;
        std::vector<int> shape;
        bool integers;
        const char* output;
        float tolerance;
        std::size_t fewerNodes;  // at least
    };
    // fewerNodes is a minimum saving: the first model must lose at least 110 nodes when merged.
    // The second uses 0, which only demands that merging doesn't add nodes.
    const Case cases[] = {
        // Bias adds, ReLUs and hard swishes written out as nodes of their own.
        {"selfie.json", "input_1", {1, 256, 256, 3}, false, "activation_10", 2e-5f, 110},
        // Already merged by its converter.
        {"movenet-lightning.json", "input", {1, 192, 192, 3}, true, "Identity", 2e-4f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = std::filesystem::path(DUNE_BINARY_DIR) / "resources" / "models" / c.file;
        // Stops the whole test when a model file is absent, since loading it would only give a
        // less helpful error.
        ASSERT_TRUE(std::filesystem::exists(path)) << "run scripts/fetch-assets BUILD_DIR";
        const auto model = TfjsGraphModel::load(path);
        EXPECT_LE(model.mergedNodeCount() + c.fewerNodes, model.nodeCount()) << model.mergedNodeCount();
        // A smooth picture with some edges, like a photo rather than noise.
        GraphTensor in = c.integers ? GraphTensor::makeInt(c.shape) : GraphTensor::makeFloat(c.shape);
        const int side = c.shape[1];
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    // Waves of a different width in each channel fill the picture, and a disc with
                    // radius side / 4 flips their sign and doubles their strength, which makes the
                    // edge. Values stay between 0.1 and 0.9, so the integer version lies between
                    // 25 and 229 and never leaves the range of a byte.
                    const float v = 0.5f + 0.4f * std::sin(0.05f * float(x * (ch + 1)) + 0.03f * float(y)) *
                                               ((x - side / 2) * (x - side / 2) + (y - side / 3) * (y - side / 3) < side * side / 16 ? 1.0f : -0.5f);
                    const std::size_t i = (std::size_t(y) * side + x) * 3 + ch;
                    if (c.integers) in.ints[i] = std::int32_t(v * 255.0f);
                    else in.floats[i] = v;
                }
        std::vector<std::pair<std::string, GraphTensor>> inputs;
        inputs.emplace_back(c.input, std::move(in));
        // Without a third argument the merged plan runs. The same inputs then go through the graph
        // as written, so any difference comes from the plan alone; it may only be rounding, within
        // the tolerance of the case.
        const auto merged = model.run(inputs, {c.output});
        const auto written = model.run(inputs, {c.output}, TfjsGraphModel::Plan::asWritten);
        expectNear(written.at(0), merged.at(0), c.tolerance);
    }
}
