/*
 * CPU kernels for the operations of a neural network graph, working on dense float or int32
 * tensors with images in NHWC order. Unfit types and shapes end in a GraphRunError. Convolutions
 * and pooling take their geometry from convGeometry; the dense convolutions then reduce to a
 * matrix product. Element-wise operations go from broadcastShape through binaryInto and
 * dispatchBinary to broadcastLoop, which picks a fast or a general loop. Kernels that take an
 * rvalue may reuse its storage for the result. The BLAS thread count is set for the whole process
 * before the first product.
 */
#include "platform/vision/GraphKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <cblas.h>
#include <mutex>

namespace PoseInference {

namespace {

// The caller builds the message before the call, so its cost arises even when the test holds.
void require(bool ok, const std::string& what) {
    if (!ok) throw GraphRunError(what);
}

const GraphTensor& requireFloat(const GraphTensor& t, const char* op) {
    require(t.type == TensorType::float32, std::string(op) + " needs float input");
    return t;
}

// Output size and leading pad of one spatial axis, as TensorFlow's SAME and VALID define them.
void convGeometry(int in, int kernel, int stride, Padding padding, int& out, int& padBefore) {
    if (padding == Padding::same) {
        // Division rounding up: 5 pixels at stride 2 give 6 / 2 = 3 outputs. With kernel 3 the
        // total padding is 2 * 2 + 3 - 5 = 2, one cell on each side. For 4 pixels it is 1 * 2 + 3
        // - 4 = 1, and halving gives 0 in front, so the odd cell falls at the end.
        out = (in + stride - 1) / stride;
        // A stride larger than the kernel can make the sum negative: 4 pixels, kernel 1, stride 2
        // give 2 + 1 - 4 = -1, which counts as no padding.
        const int total = std::max((out - 1) * stride + kernel - in, 0);
        padBefore = total / 2;
    } else {
        // Only windows that fit completely count: 7 pixels, kernel 3, stride 2 give 4 / 2 + 1 = 3.
        // The test is needed because integer division rounds towards zero: 2 pixels with kernel 3
        // would give -1 / 2 + 1 = 1 instead of none.
        out = in >= kernel ? (in - kernel) / stride + 1 : 0;
        padBefore = 0;
    }
}

// Works in place. The default scale and offset serve callers that pass only a kind; convolutions
// go through the overload below, which hands over the values of their ConvSpec.
void applyActivation(float* data, std::size_t n, Activation activation, float scale = 1.0f / 6.0f,
                     float offset = 3.0f) {
    switch (activation) {
        case Activation::none: return;
        case Activation::relu:
            // A NaN fails the comparison and becomes 0 here, whereas the min and max of relu6 let
            // it through.
            for (std::size_t i = 0; i < n; ++i) data[i] = data[i] > 0.0f ? data[i] : 0.0f;
            return;
        case Activation::relu6:
            for (std::size_t i = 0; i < n; ++i) data[i] = std::min(std::max(data[i], 0.0f), 6.0f);
            return;
        case Activation::hardSwish:
            // The order of the graph's own nodes: (x * scale) * relu6(x + offset).
            for (std::size_t i = 0; i < n; ++i) {
                const float x = data[i];
                // With the default constants, x = 1 gives 1/6 * 4 = 0.667. Inputs up to -3 give
                // zero, and from 3 upwards x comes back up to rounding.
                data[i] = (x * scale) * std::min(std::max(x + offset, 0.0f), 6.0f);
            }
            return;
    }
}

void applyActivation(float* data, std::size_t n, const ConvSpec& conv) {
    applyActivation(data, n, conv.activation, conv.hardSwishScale, conv.hardSwishOffset);
}

// Negative axes count from the end: -1 at rank 4 becomes 3. A rank 0 tensor has no valid axis and
// is refused.
int normalizeAxis(int axis, int rank, const char* op) {
    if (axis < 0) axis += rank;
    require(axis >= 0 && axis < rank, std::string(op) + ": axis out of range");
    return axis;
}

// Copies the raw elements of one tensor into another of the same type.
void copyElements(const GraphTensor& from, std::size_t fromOffset, GraphTensor& to, std::size_t toOffset,
                  std::size_t count) {
    // Empty vectors may hand out null pointers, which memcpy must not get even for zero bytes.
    // Offsets and count are in elements, not bytes, and are not checked here; the callers derive
    // them from shapes.
    if (count == 0) return;
    if (from.type == TensorType::float32) {
        std::memcpy(to.floats.data() + toOffset, from.floats.data() + fromOffset, count * sizeof(float));
    } else {
        std::memcpy(to.ints.data() + toOffset, from.ints.data() + fromOffset, count * sizeof(std::int32_t));
    }
}

// The type decides which of the two element vectors is in use, and later code picks `floats` or
// `ints` by that same type.
GraphTensor makeLike(TensorType type, std::vector<int> shape) {
    return type == TensorType::float32 ? GraphTensor::makeFloat(std::move(shape)) : GraphTensor::makeInt(std::move(shape));
}

#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Builds the function twice, and the loader picks the version the processor supports. Only avx2 is
// named, not fma, so the AVX2 version gets no fused multiply-add that would round differently.
#define DUNE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define DUNE_VECTOR_CLONES
#endif

// The matrices of these networks are small: OpenBLAS's own threads would mostly spin waiting
// for each other (on a shared machine several times slower than one thread, measured), so every
// model runs its GEMMs on the calling thread, one setting for the whole process.
void useSingleThreadedGemm() {
    // Kernels may run on several threads at once; call_once makes one of them apply the setting
    // while the others wait until it is in force.
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

// row[ch] += bias[ch].
DUNE_VECTOR_CLONES
void addBias(float* __restrict row, const float* __restrict bias, int channels) {
    for (int ch = 0; ch < channels; ++ch) row[ch] += bias[ch];
}

}  // namespace

// Turns the convolution into one matrix product per image. Each output pixel becomes a row of k =
// kh * kw * cin input values, and the filter in HWIO order already lies in memory as a k x cout
// matrix. The product is then m x cout, which is the NHWC output itself, so neither filter nor
// result needs reordering.
GraphTensor conv2d(const GraphTensor& input, const GraphTensor& filter, const GraphTensor* bias, const ConvSpec& conv) {
    requireFloat(input, "Conv2D");
    requireFloat(filter, "Conv2D");
    require(input.rank() == 4 && filter.rank() == 4, "Conv2D needs an NHWC input and an HWIO filter");
    const int n = input.shape[0], h = input.shape[1], w = input.shape[2], cin = input.shape[3];
    const int kh = filter.shape[0], kw = filter.shape[1], cout = filter.shape[3];
    require(filter.shape[2] == cin, "Conv2D: filter expects " + std::to_string(filter.shape[2]) + " channels, input has " +
                                        std::to_string(cin));
    require(!bias || (bias->type == TensorType::float32 && bias->elementCount() == std::size_t(cout)),
            "Conv2D: bias does not match the output channels");
    require(conv.strideY > 0 && conv.strideX > 0, "Conv2D: bad stride");
    int ho = 0, wo = 0, padT = 0, padL = 0;
    convGeometry(h, kh, conv.strideY, conv.padding, ho, padT);
    convGeometry(w, kw, conv.strideX, conv.padding, wo, padL);
    GraphTensor out = GraphTensor::makeFloat({n, ho, wo, cout});
    // VALID padding with a kernel larger than the image ends here with an empty tensor; BLAS is
    // not called with zero rows.
    if (ho == 0 || wo == 0 || n == 0) return out;

    const int m = ho * wo;
    const int k = kh * kw * cin;
    // For a 1 x 1 kernel at stride 1 there is no padding and the patch of a pixel is the pixel
    // itself. The input then serves as the left matrix unchanged, with no copy.
    const bool direct = kh == 1 && kw == 1 && conv.strideY == 1 && conv.strideX == 1;
    std::vector<float> columns;
    // Taken once and refilled for each image. Every cell gets either pixels or zeros before the
    // product reads it, so the buffer's earlier contents do not matter.
    if (!direct) columns = takeFloatStorage(std::size_t(m) * k);
    useSingleThreadedGemm();
    for (int b = 0; b < n; ++b) {
        const float* src = input.floats.data() + std::size_t(b) * h * w * cin;
        float* dst = out.floats.data() + std::size_t(b) * m * cout;
        const float* a = src;
        if (!direct) {
            // One row per output pixel: the kh x kw x cin patch, zeros where it leaves the image.
            for (int p = 0; p < m; ++p) {
                // Output pixels are numbered row by row: with wo = 5, p = 7 is row 1, column 2.
                const int oy = p / wo, ox = p % wo;
                float* row = columns.data() + std::size_t(p) * k;
                for (int ky = 0; ky < kh; ++ky) {
                    // The first window starts padT rows above the image, so iy can be negative at
                    // the top and reach h or more at the bottom.
                    const int iy = oy * conv.strideY + ky - padT;
                    for (int kx = 0; kx < kw; ++kx) {
                        const int ix = ox * conv.strideX + kx - padL;
                        float* cell = row + (ky * kw + kx) * cin;
                        if (iy < 0 || iy >= h || ix < 0 || ix >= w) {
                            std::fill(cell, cell + cin, 0.0f);
                        } else {
                            std::memcpy(cell, src + (std::size_t(iy) * w + ix) * cin, sizeof(float) * cin);
                        }
                    }
                }
            }
            a = columns.data();
        }
        // Computes (m x k) * (k x cout). The factor 0 for the old contents makes BLAS overwrite
        // dst instead of adding to it.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, m, cout, k, 1.0f, a, k, filter.floats.data(), cout, 0.0f,
                    dst, cout);
        // The bias is added to the finished sum, as a separate BiasAdd would.
        if (bias) {
            for (int p = 0; p < m; ++p) addBias(dst + std::size_t(p) * cout, bias->floats.data(), cout);
        }
    }
    // Comes after product and bias, once for all images; clipping before the bias would change the
    // result.
    applyActivation(out.floats.data(), out.floats.size(), conv);
    // Still empty when the input was used directly.
    recycleStorage(std::move(columns));
    return out;
}

namespace {

// acc[p * c + ch] += px[p * step + ch] * weight[ch] for `count` pixels p: one tap of a depthwise
// convolution along an output row. Built for AVX2 as well where the processor has it; without
// contraction the sums are the same either way.
DUNE_VECTOR_CLONES
void depthwiseTap(float* __restrict acc, const float* __restrict px, const float* __restrict weight, int count, int c,
                  std::size_t step) {
    // `weight` holds one value per channel and is the same for all pixels. `step` is the distance
    // in floats between the input pixels of neighbouring outputs, so a stride of 2 over 8 channels
    // means 16. The __restrict pointers promise that the output does not overlap the input or the
    // weights.
    for (int p = 0; p < count; ++p) {
        float* a = acc + std::size_t(p) * c;
        const float* x = px + std::size_t(p) * step;
        for (int ch = 0; ch < c; ++ch) a[ch] += x[ch] * weight[ch];
    }
}

}  // namespace

// Each channel is filtered with its own kernel and channels never mix, so there is no matrix
// product to use. The work goes by output row instead: fill the row with the bias, add one filter
// tap at a time across the whole row, then activate it.
GraphTensor depthwiseConv2d(const GraphTensor& input, const GraphTensor& filter, const GraphTensor* bias,
                            const ConvSpec& conv) {
    requireFloat(input, "DepthwiseConv2D");
    requireFloat(filter, "DepthwiseConv2D");
    require(input.rank() == 4 && filter.rank() == 4, "DepthwiseConv2D needs an NHWC input and a [kh, kw, c, 1] filter");
    const int n = input.shape[0], h = input.shape[1], w = input.shape[2], c = input.shape[3];
    const int kh = filter.shape[0], kw = filter.shape[1];
    require(filter.shape[2] == c && filter.shape[3] == 1, "DepthwiseConv2D: filter " + describeShape(filter.shape) +
                                                               " does not fit " + std::to_string(c) + " channels");
    require(!bias || (bias->type == TensorType::float32 && bias->elementCount() == std::size_t(c)),
            "DepthwiseConv2D: bias does not match the channels");
    require(conv.strideY > 0 && conv.strideX > 0, "DepthwiseConv2D: bad stride");
    int ho = 0, wo = 0, padT = 0, padL = 0;
    convGeometry(h, kh, conv.strideY, conv.padding, ho, padT);
    convGeometry(w, kw, conv.strideX, conv.padding, wo, padL);
    GraphTensor out = GraphTensor::makeFloat({n, ho, wo, c});
    const float* weights = filter.floats.data();
    // The output pixels whose taps at kx stay inside the row, for each kx: those need no test.
    std::vector<int> firstX(kw), endX(kw);
    // Output ox reads input column ox * strideX + kx - padL. For w = 5, kernel 3, stride 2 and
    // SAME, wo is 3 and padL is 1. At kx = 0 output 0 would read column -1, so the range is 1 to
    // 3. At kx = 2 output 2 would read column 5, so it is 0 to 2. The end is exclusive.
    for (int kx = 0; kx < kw; ++kx) {
        int first = 0;
        while (first < wo && first * conv.strideX + kx - padL < 0) ++first;
        int end = wo;
        while (end > first && (end - 1) * conv.strideX + kx - padL >= w) --end;
        firstX[kx] = first;
        endX[kx] = end;
    }
    for (int b = 0; b < n; ++b) {
        const float* src = input.floats.data() + std::size_t(b) * h * w * c;
        float* dst = out.floats.data() + std::size_t(b) * ho * wo * c;
        for (int oy = 0; oy < ho; ++oy) {
            float* row = dst + std::size_t(oy) * wo * c;
            for (int ox = 0; ox < wo; ++ox) {
                // The sums start from the bias here, while conv2d adds it last. Float addition
                // depends on order, so moving it could change the last bits of the result.
                if (bias) {
                    std::memcpy(row + std::size_t(ox) * c, bias->floats.data(), sizeof(float) * c);
                } else {
                    std::fill(row + std::size_t(ox) * c, row + std::size_t(ox + 1) * c, 0.0f);
                }
            }
            // Taps in the order ky, kx for every output pixel, as a direct loop would add them.
            for (int ky = 0; ky < kh; ++ky) {
                const int iy = oy * conv.strideY + ky - padT;
                // A filter row outside the image would only add zeros, so leaving it out stands
                // for the padding.
                if (iy < 0 || iy >= h) continue;
                const float* line = src + std::size_t(iy) * w * c;
                for (int kx = 0; kx < kw; ++kx) {
                    const int first = firstX[kx], end = endX[kx];
                    // With a kernel wider than the image, a tap may touch no pixel at all.
                    // Skipping it also keeps the pointers below inside the row.
                    if (first >= end) continue;
                    // `first` was chosen so that the column is not negative: first = 1, stride 2,
                    // kx = 0, padL = 1 start at input column 1.
                    depthwiseTap(row + std::size_t(first) * c,
                                 line + (std::size_t(first) * conv.strideX + kx - padL) * c,
                                 weights + std::size_t(ky * kw + kx) * c, end - first, c,
                                 std::size_t(conv.strideX) * c);
                }
            }
            // Must wait for the last tap of the row, since later taps would otherwise add to
            // values already clipped.
            applyActivation(row, std::size_t(wo) * c, conv);
        }
    }
    return out;
}

// Rows and columns are sampled independently. The source positions of each axis are worked out
// once, then every output pixel blends four input pixels, first across and then down.
GraphTensor resizeBilinear(const GraphTensor& input, int outHeight, int outWidth, bool alignCorners,
                           bool halfPixelCenters) {
    requireFloat(input, "ResizeBilinear");
    require(input.rank() == 4, "ResizeBilinear needs an NHWC input");
    require(outHeight > 0 && outWidth > 0, "ResizeBilinear: bad output size");
    require(!(alignCorners && halfPixelCenters), "ResizeBilinear: align_corners and half_pixel_centers together");
    const int n = input.shape[0], h = input.shape[1], w = input.shape[2], c = input.shape[3];
    require(h > 0 && w > 0, "ResizeBilinear: empty input");

    // The two source positions an output position lies between, and the weight of the upper one;
    // the lower one gets the rest.
    struct Tap {
        int lower, upper;
        float lerp;
    };
    auto taps = [&](int in, int out) {
        // With alignCorners the first and last pixels of both images coincide: 3 to 5 pixels give
        // 2 / 4 = 0.5, so output 4 reads position 2. Otherwise the scale is 3 / 5 = 0.6. A single
        // output pixel would divide by zero, so it takes the plain ratio and reads position 0.
        const float scale = alignCorners && out > 1 ? float(in - 1) / float(out - 1) : float(in) / float(out);
        std::vector<Tap> t(out);
        for (int i = 0; i < out; ++i) {
            // Half-pixel mode compares pixel centres. For 2 to 4 pixels the scale is 0.5; output 1
            // reads 0.75 - 0.5 = 0.25, and output 0 reads 0.25 - 0.5 = -0.25, just before the
            // first pixel.
            const float src = halfPixelCenters ? (float(i) + 0.5f) * scale - 0.5f : float(i) * scale;
            const float floor = std::floor(src);
            t[i].lower = std::max(static_cast<int>(floor), 0);
            t[i].upper = std::min(static_cast<int>(std::ceil(src)), in - 1);
            // Taken from the floor before clamping. At -0.25 the weight is 0.75, but lower and
            // upper are then both 0, so blending the pixel with itself makes the weight
            // irrelevant.
            t[i].lerp = src - floor;
        }
        return t;
    };
    const auto ys = taps(h, outHeight);
    const auto xs = taps(w, outWidth);
    GraphTensor out = GraphTensor::makeFloat({n, outHeight, outWidth, c});
    for (int b = 0; b < n; ++b) {
        const float* src = input.floats.data() + std::size_t(b) * h * w * c;
        float* dst = out.floats.data() + std::size_t(b) * outHeight * outWidth * c;
        for (int oy = 0; oy < outHeight; ++oy) {
            const Tap& ty = ys[oy];
            const float* top = src + std::size_t(ty.lower) * w * c;
            const float* bottom = src + std::size_t(ty.upper) * w * c;
            for (int ox = 0; ox < outWidth; ++ox) {
                const Tap& tx = xs[ox];
                const float* tl = top + std::size_t(tx.lower) * c;
                const float* tr = top + std::size_t(tx.upper) * c;
                const float* bl = bottom + std::size_t(tx.lower) * c;
                const float* br = bottom + std::size_t(tx.upper) * c;
                float* o = dst + (std::size_t(oy) * outWidth + ox) * c;
                for (int ch = 0; ch < c; ++ch) {
                    // The horizontal blend is done for the upper and the lower row; ty.lerp then
                    // mixes the two results.
                    const float t = tl[ch] + (tr[ch] - tl[ch]) * tx.lerp;
                    const float bo = bl[ch] + (br[ch] - bl[ch]) * tx.lerp;
                    o[ch] = t + (bo - t) * ty.lerp;
                }
            }
        }
    }
    return out;
}

namespace {

std::int32_t floorDivide(std::int32_t a, std::int32_t b) {
    if (b == 0) throw GraphRunError("FloorDiv by zero");
    // The quotient 2147483648 does not fit in int32, and C++ leaves that division undefined.
    if (a == std::numeric_limits<std::int32_t>::min() && b == -1) throw GraphRunError("FloorDiv overflow");
    std::int32_t q = a / b;
    // C++ division cuts towards zero, so an inexact quotient of operands with different signs is
    // one too high: -7 / 2 gives -3 and becomes -4. The exact -8 / 2 stays -4.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// out[i] = f(a[i], b[i]) over runs where either side may repeat one value; written per operation
// so the loops vectorise. `out` may be `a` or `b`.
template <typename T, typename F>
void runLoop(F f, const T* a, std::size_t strideA, const T* b, std::size_t strideB, T* out, std::size_t n) {
    // The strides are only flags: 0 repeats the first element, any other value steps by one.
    if (strideA && strideB) {
        for (std::size_t i = 0; i < n; ++i) out[i] = f(a[i], b[i]);
    } else if (strideA) {
        // Read once before the loop, so a write to `out` cannot change the repeated value midway.
        const T y = b[0];
        for (std::size_t i = 0; i < n; ++i) out[i] = f(a[i], y);
    } else if (strideB) {
        const T x = a[0];
        for (std::size_t i = 0; i < n; ++i) out[i] = f(x, b[i]);
    } else {
        const T v = f(a[0], b[0]);
        for (std::size_t i = 0; i < n; ++i) out[i] = v;
    }
}

// How an operand of `shape` is laid over the output: the number of leading output elements it
// repeats over (outer), and whether it then runs element by element (full) or is one value. Only
// shapes that are the output's trailing dimensions (a bias, a per-channel scale) or a scalar fit;
// anything else returns false.
bool trailingBlock(const std::vector<int>& shape, const std::vector<int>& out, std::size_t& outer, bool& scalar) {
    // Example: shape [1, 1, 1, 8] over [1, 16, 16, 8] has size 8 of 2048, keeps only the 8 and
    // repeats over 256 leading elements. Shape [16, 1, 8] does not fit, because its inner 1 meets
    // 16.
    std::size_t size = 1;
    for (int d : shape) size *= static_cast<std::size_t>(d);
    std::size_t total = 1;
    for (int d : out) total *= static_cast<std::size_t>(d);
    // Any shape of single entries counts as a scalar, whatever its rank.
    if (size == 1) {
        outer = total;
        scalar = true;
        return true;
    }
    // Skip the operand's leading 1s, then its dimensions must equal the output's last ones.
    std::size_t first = 0;
    while (first < shape.size() && shape[first] == 1) ++first;
    const std::size_t kept = shape.size() - first;
    if (kept > out.size()) return false;
    for (std::size_t d = 0; d < kept; ++d) {
        if (shape[first + d] != out[out.size() - kept + d]) return false;
    }
    // `size` cannot be 0 here: an operand with a zero dimension makes the output empty, and
    // binaryInto returns before that.
    outer = total / size;
    scalar = false;
    return true;
}

// Tries the contiguous layouts first, where runLoop can work on whole runs, and otherwise walks an
// index over all output dimensions. Both ways allow `out` to be one of the operands, provided that
// operand already has the output's shape.
template <typename T, typename F>
void broadcastLoop(F f, const std::vector<T>& a, const std::vector<int>& shapeA, const std::vector<T>& b,
                   const std::vector<int>& shapeB, std::vector<T>& out, const std::vector<int>& shapeOut) {
    const int rank = static_cast<int>(shapeOut.size());
    std::size_t outerA = 0, outerB = 0;
    bool scalarA = false, scalarB = false;
    if (trailingBlock(shapeA, shapeOut, outerA, scalarA) && trailingBlock(shapeB, shapeOut, outerB, scalarB) &&
        (outerA == 1 || outerB == 1 || scalarA || scalarB)) {
        // One side runs over the whole output (or both are scalars); the other repeats a block.
        const std::size_t n = out.size();
        // Equal repeat counts mean both are 1 at this point, since the outer test demands a 1 when
        // neither side is a scalar. Both operands then cover the whole output and one run is
        // enough.
        if (scalarA || scalarB || outerA == outerB) {
            runLoop(f, a.data(), scalarA ? 0 : 1, b.data(), scalarB ? 0 : 1, out.data(), n);
            return;
        }
        const bool aFull = outerA == 1;
        // The block is the size of the smaller operand. With a of 12 elements in shape [2, 2, 3]
        // and b of shape [3], four runs of 3 elements each read b from its start.
        const std::size_t block = aFull ? b.size() : a.size();
        for (std::size_t o = 0; o * block < n; ++o) {
            const T* pa = aFull ? a.data() + o * block : a.data();
            const T* pb = aFull ? b.data() : b.data() + o * block;
            runLoop(f, pa, 1, pb, 1, out.data() + o * block, block);
        }
        return;
    }
    // General case: strides of each operand over the output's dimensions (0 where broadcast).
    std::vector<std::size_t> strideA(rank, 0), strideB(rank, 0);
    std::size_t sa = 1, sb = 1;
    // Goes from the last dimension to the first while sa and sb collect the size of what lies
    // inside. Shape [2, 1, 3] under output [2, 4, 3] gets the strides 3, 0, 1.
    for (int d = rank - 1; d >= 0; --d) {
        // Shapes are aligned at their last dimension. A negative position means the operand lacks
        // this dimension, and its stride stays 0, which repeats it.
        const int da = d - (rank - static_cast<int>(shapeA.size()));
        const int db = d - (rank - static_cast<int>(shapeB.size()));
        if (da >= 0) {
            strideA[d] = shapeA[da] == 1 ? 0 : sa;
            sa *= static_cast<std::size_t>(shapeA[da]);
        }
        if (db >= 0) {
            strideB[d] = shapeB[db] == 1 ? 0 : sb;
            sb *= static_cast<std::size_t>(shapeB[db]);
        }
    }
    // The result is computed into a scratch copy: `out` may share storage with an operand here.
    std::vector<T> result(out.size());
    std::vector<int> index(rank, 0);
    std::size_t ia = 0, ib = 0;
    for (std::size_t i = 0; i < result.size(); ++i) {
        result[i] = f(a[ia], b[ib]);
        // Counts up like an odometer, last dimension fastest. A dimension that reaches its end
        // takes back all its steps and carries to the next. With strides 3, 0, 1, ia reaches 3
        // after three elements, returns to 0 and gains 0 from the middle dimension, so the same
        // three values are read again.
        for (int d = rank - 1; d >= 0; --d) {
            ++index[d];
            ia += strideA[d];
            ib += strideB[d];
            if (index[d] < shapeOut[d]) break;
            ia -= strideA[d] * static_cast<std::size_t>(shapeOut[d]);
            ib -= strideB[d] * static_cast<std::size_t>(shapeOut[d]);
            index[d] = 0;
        }
    }
    // Only now may an operand that shares `out` be overwritten; all reads are finished.
    out.swap(result);
}

// Chooses the operation once, outside the loops, so that each one is compiled into its own loop
// without a test per element.
template <typename T>
void dispatchBinary(BinaryOp op, const std::vector<T>& a, const std::vector<int>& shapeA, const std::vector<T>& b,
                    const std::vector<int>& shapeB, std::vector<T>& out, const std::vector<int>& shapeOut) {
    switch (op) {
        case BinaryOp::add: return broadcastLoop([](T x, T y) { return x + y; }, a, shapeA, b, shapeB, out, shapeOut);
        case BinaryOp::sub: return broadcastLoop([](T x, T y) { return x - y; }, a, shapeA, b, shapeB, out, shapeOut);
        case BinaryOp::mul: return broadcastLoop([](T x, T y) { return x * y; }, a, shapeA, b, shapeB, out, shapeOut);
        case BinaryOp::squaredDifference:
            return broadcastLoop([](T x, T y) { return (x - y) * (x - y); }, a, shapeA, b, shapeB, out, shapeOut);
        case BinaryOp::realDiv:
            // Decided at compile time: the integer version contains only the throw, and floorDiv
            // below does the same for floats.
            if constexpr (std::is_same_v<T, std::int32_t>) {
                throw GraphRunError("RealDiv on integers");
            } else {
                return broadcastLoop([](T x, T y) { return x / y; }, a, shapeA, b, shapeB, out, shapeOut);
            }
        case BinaryOp::floorDiv:
            if constexpr (std::is_same_v<T, std::int32_t>) {
                // A throw midway leaves an in-place result half done; the whole run fails with it.
                return broadcastLoop(floorDivide, a, shapeA, b, shapeB, out, shapeOut);
            } else {
                throw GraphRunError("FloorDiv on floats");
            }
    }
}

// Aligns the shapes at the right and treats missing leading dimensions as 1: [2, 1, 3] with [4, 1]
// gives [2, 4, 3]. Types are never converted, so mixed operands need a cast first.
std::vector<int> broadcastShape(const GraphTensor& a, const GraphTensor& b) {
    require(a.type == b.type, "element-wise operation on mixed types");
    const int rank = std::max(a.rank(), b.rank());
    std::vector<int> shape(rank);
    for (int d = 0; d < rank; ++d) {
        const int da = d - (rank - a.rank()), db = d - (rank - b.rank());
        const int sa = da >= 0 ? a.shape[da] : 1;
        const int sb = db >= 0 ? b.shape[db] : 1;
        require(sa == sb || sa == 1 || sb == 1,
                "shapes " + describeShape(a.shape) + " and " + describeShape(b.shape) + " do not broadcast");
        // Taking the other side when one is 1 also covers empty tensors: 1 against 0 gives 0.
        shape[d] = sa == 1 ? sb : sa;
    }
    return shape;
}

// `out` must already have the operands' type and their broadcast shape. It may be `a` itself,
// which is how the rvalue form of binary works in place.
void binaryInto(BinaryOp op, const GraphTensor& a, const GraphTensor& b, GraphTensor& out) {
    // Tested before the early return, so floorDiv on floats fails even when the tensors are empty.
    require(!(op == BinaryOp::floorDiv && a.type == TensorType::float32), "FloorDiv on floats");
    if (out.elementCount() == 0) return;
    if (a.type == TensorType::float32) {
        dispatchBinary(op, a.floats, a.shape, b.floats, b.shape, out.floats, out.shape);
    } else {
        dispatchBinary(op, a.ints, a.shape, b.ints, b.shape, out.ints, out.shape);
    }
}

}  // namespace

GraphTensor binary(BinaryOp op, const GraphTensor& a, const GraphTensor& b) {
    GraphTensor out = makeLike(a.type, broadcastShape(a, b));
    binaryInto(op, a, b, out);
    return out;
}

// Saves an allocation by writing the result over `a`. Callers must not count on the old values of
// `a` afterwards.
GraphTensor binary(BinaryOp op, GraphTensor&& a, const GraphTensor& b) {
    std::vector<int> shape = broadcastShape(a, b);
    // In place works only if broadcasting does not enlarge `a`. If both arguments are the same
    // object, moving from `a` would empty `b` too, so that case also takes the allocating form.
    if (shape != a.shape || &a == &b) return binary(op, static_cast<const GraphTensor&>(a), b);
    GraphTensor out = std::move(a);
    binaryInto(op, out, b, out);
    return out;
}

// The transpose of conv2d: each input pixel spreads a weighted copy of the filter over the output.
// The filter keeps the layout of the forward convolution, so its third dimension is the output
// channels and its fourth the input channels.
GraphTensor conv2dBackpropInput(const GraphTensor& input, const GraphTensor& filter, int outHeight, int outWidth,
                                const ConvSpec& conv) {
    requireFloat(input, "Conv2DBackpropInput");
    requireFloat(filter, "Conv2DBackpropInput");
    require(input.rank() == 4 && filter.rank() == 4, "Conv2DBackpropInput needs an NHWC input and a [kh, kw, cout, cin] filter");
    require(conv.strideY > 0 && conv.strideX > 0, "Conv2DBackpropInput: bad stride");
    require(outHeight > 0 && outWidth > 0 && outHeight <= (1 << 14) && outWidth <= (1 << 14),
            "Conv2DBackpropInput: bad output size");
    const int n = input.shape[0], h = input.shape[1], w = input.shape[2], cin = input.shape[3];
    const int kh = filter.shape[0], kw = filter.shape[1], cout = filter.shape[2];
    require(filter.shape[3] == cin, "Conv2DBackpropInput: filter expects " + std::to_string(filter.shape[3]) +
                                        " channels, input has " + std::to_string(cin));
    // The geometry is that of the forward convolution, which leads from this output back to this
    // input. The caller must give the output size because it is not unique: with SAME and stride
    // 2, heights 7 and 8 both lead to 4.
    int forwardH = 0, forwardW = 0, padT = 0, padL = 0;
    convGeometry(outHeight, kh, conv.strideY, conv.padding, forwardH, padT);
    convGeometry(outWidth, kw, conv.strideX, conv.padding, forwardW, padL);
    require(forwardH == h && forwardW == w, "Conv2DBackpropInput: output size does not fit the input " +
                                                describeShape(input.shape));
    GraphTensor out = GraphTensor::makeFloat({n, outHeight, outWidth, cout});
    const int m = h * w;
    const int k = kh * kw * cout;
    // Without input pixels or filter cells nothing can be added, so the output goes back as
    // allocated.
    if (m == 0 || k == 0 || cin == 0) return out;
    // Every input pixel times the filter gives one kh x kw x cout patch; the patches are then
    // added into the output where they land.
    std::vector<float> patches = takeFloatStorage(std::size_t(m) * k);
    for (int b = 0; b < n; ++b) {
        const float* src = input.floats.data() + std::size_t(b) * m * cin;
        float* dst = out.floats.data() + std::size_t(b) * outHeight * outWidth * cout;
        useSingleThreadedGemm();
        // Computes (m x cin) * (cin x k). The filter is stored as k x cin and therefore enters
        // transposed; old patch contents are overwritten for each image.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, k, cin, 1.0f, src, cin, filter.floats.data(), cin, 0.0f,
                    patches.data(), k);
        for (int iy = 0; iy < h; ++iy) {
            for (int ix = 0; ix < w; ++ix) {
                const float* patch = patches.data() + (std::size_t(iy) * w + ix) * k;
                for (int ky = 0; ky < kh; ++ky) {
                    // The same relation between rows as in conv2d with the roles exchanged: here
                    // the stride multiplies the input position. Patch rows that land in the
                    // padding are dropped.
                    const int oy = iy * conv.strideY + ky - padT;
                    if (oy < 0 || oy >= outHeight) continue;
                    for (int kx = 0; kx < kw; ++kx) {
                        const int ox = ix * conv.strideX + kx - padL;
                        if (ox < 0 || ox >= outWidth) continue;
                        float* o = dst + (std::size_t(oy) * outWidth + ox) * cout;
                        const float* p = patch + (ky * kw + kx) * cout;
                        // Patches overlap wherever the kernel is larger than the stride, so values
                        // are added up. This needs an output that starts at zero.
                        for (int c = 0; c < cout; ++c) o[c] += p[c];
                    }
                }
            }
        }
    }
    // Waits until all patches have landed, since a partial sum must not be clipped.
    applyActivation(out.floats.data(), out.floats.size(), conv);
    recycleStorage(std::move(patches));
    return out;
}

// Averages only the cells inside the image; padding is left out of both the sum and the count. Of
// `conv` only the strides and the padding mode are used.
GraphTensor avgPool(const GraphTensor& input, int kernelY, int kernelX, const ConvSpec& conv) {
    requireFloat(input, "AvgPool");
    require(input.rank() == 4, "AvgPool needs an NHWC input");
    require(kernelY > 0 && kernelX > 0 && conv.strideY > 0 && conv.strideX > 0, "AvgPool: bad window");
    const int n = input.shape[0], h = input.shape[1], w = input.shape[2], c = input.shape[3];
    int ho = 0, wo = 0, padT = 0, padL = 0;
    convGeometry(h, kernelY, conv.strideY, conv.padding, ho, padT);
    convGeometry(w, kernelX, conv.strideX, conv.padding, wo, padL);
    GraphTensor out = GraphTensor::makeFloat({n, ho, wo, c});
    for (int b = 0; b < n; ++b) {
        const float* src = input.floats.data() + std::size_t(b) * h * w * c;
        float* dst = out.floats.data() + std::size_t(b) * ho * wo * c;
        for (int oy = 0; oy < ho; ++oy) {
            // The window is cut to the image. With a 3 x 3 kernel, stride 1 and SAME on a larger
            // image, output row 0 covers rows -1 to 1 and keeps 0 and 1, so a corner pixel divides
            // by 2 * 2 = 4, not by 9.
            const int y0 = std::max(oy * conv.strideY - padT, 0), y1 = std::min(oy * conv.strideY - padT + kernelY, h);
            for (int ox = 0; ox < wo; ++ox) {
                const int x0 = std::max(ox * conv.strideX - padL, 0), x1 = std::min(ox * conv.strideX - padL + kernelX, w);
                float* acc = dst + (std::size_t(oy) * wo + ox) * c;
                for (int y = y0; y < y1; ++y) {
                    for (int x = x0; x < x1; ++x) {
                        const float* px = src + (std::size_t(y) * w + x) * c;
                        for (int ch = 0; ch < c; ++ch) acc[ch] += px[ch];
                    }
                }
                const int cells = (y1 - y0) * (x1 - x0);
                // A window with no cell inside the image gives 0 rather than a division by zero.
                const float scale = cells > 0 ? 1.0f / float(cells) : 0.0f;
                for (int ch = 0; ch < c; ++ch) acc[ch] *= scale;
            }
        }
    }
    return out;
}

// Adds the inputs from left to right, which fixes the rounding of float sums. There is no
// broadcasting: each input must match the first in type and shape.
GraphTensor addN(std::span<const GraphTensor* const> parts) {
    require(!parts.empty(), "AddN needs at least one input");
    const GraphTensor& first = *parts[0];
    GraphTensor out = first;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const GraphTensor& p = *parts[i];
        require(p.type == first.type && p.shape == first.shape,
                "AddN: input " + describeShape(p.shape) + " differs from " + describeShape(first.shape));
        if (out.type == TensorType::float32) {
            for (std::size_t j = 0; j < out.floats.size(); ++j) out.floats[j] += p.floats[j];
        } else {
            for (std::size_t j = 0; j < out.ints.size(); ++j) {
                // Unsigned addition wraps, whereas signed overflow is undefined: 2147483647 + 1
                // becomes -2147483648.
                out.ints[j] = static_cast<std::int32_t>(static_cast<std::uint32_t>(out.ints[j]) + static_cast<std::uint32_t>(p.ints[j]));
            }
        }
    }
    return out;
}

// Copies x and lets the rvalue form change the copy, so the caller's tensor stays as it was.
GraphTensor activation(const GraphTensor& x, Activation kind) { return activation(GraphTensor(x), kind); }

GraphTensor activation(GraphTensor&& x, Activation kind) {
    // Checked before the move, so a refused tensor keeps its contents.
    requireFloat(x, "Relu");
    GraphTensor out = std::move(x);
    applyActivation(out.floats.data(), out.floats.size(), kind);
    return out;
}

GraphTensor sigmoid(const GraphTensor& x) { return sigmoid(GraphTensor(x)); }

GraphTensor sigmoid(GraphTensor&& x) {
    requireFloat(x, "Sigmoid");
    GraphTensor out = std::move(x);
    // Very negative inputs make exp overflow to infinity, and the quotient is then 0; an input of
    // 0 gives 0.5.
    for (float& v : out.floats) v = 1.0f / (1.0f + std::exp(-v));
    return out;
}

GraphTensor squareRoot(const GraphTensor& x) {
    requireFloat(x, "Sqrt");
    GraphTensor out = GraphTensor::makeFloat(x.shape);
    // A negative element becomes NaN and raises no error.
    for (std::size_t i = 0; i < out.floats.size(); ++i) out.floats[i] = std::sqrt(x.floats[i]);
    return out;
}

GraphTensor cast(const GraphTensor& x, TensorType to) {
    if (x.type == to) return x;
    GraphTensor out = makeLike(to, x.shape);
    if (to == TensorType::float32) {
        // Floats hold integers exactly only up to 16777216; larger ones may be rounded, as
        // 16777217 is to 16777216.
        for (std::size_t i = 0; i < out.floats.size(); ++i) out.floats[i] = static_cast<float>(x.ints[i]);
    } else {
        for (std::size_t i = 0; i < out.ints.size(); ++i) {
            const float v = x.floats[i];
            // Converting a float outside the int32 range is undefined, so it is refused first.
            // -2147483904 is the nearest float below -2147483648, so the lowest integer still
            // passes. At the top 2147483648 is excluded, and the largest float accepted is
            // 2147483520.
            require(std::isfinite(v) && v > -2147483904.0f && v < 2147483648.0f, "Cast: value out of integer range");
            // Drops the fraction towards zero: -2.7 becomes -2.
            out.ints[i] = static_cast<std::int32_t>(v);
        }
    }
    return out;
}

// Gives the position of the largest value along one axis and removes that axis from the shape. The
// tensor is seen as outer x extent x inner: [2, 3, 4] on axis 1 is 2 x 3 x 4 and gives [2, 4].
GraphTensor argMax(const GraphTensor& x, int axis) {
    requireFloat(x, "ArgMax");
    axis = normalizeAxis(axis, x.rank(), "ArgMax");
    std::vector<int> shape = x.shape;
    const int extent = shape[axis];
    require(extent > 0, "ArgMax over an empty axis");
    shape.erase(shape.begin() + axis);
    std::size_t outer = 1, inner = 1;
    for (int d = 0; d < axis; ++d) outer *= static_cast<std::size_t>(x.shape[d]);
    for (int d = axis + 1; d < x.rank(); ++d) inner *= static_cast<std::size_t>(x.shape[d]);
    GraphTensor out = GraphTensor::makeInt(shape);
    // Running maximum for each inner position. It lets the scan read memory in order instead of
    // jumping along the axis for each result.
    std::vector<float> best(inner);
    for (std::size_t o = 0; o < outer; ++o) {
        const float* base = x.floats.data() + o * extent * inner;
        std::int32_t* idx = out.ints.data() + o * inner;
        // Entry 0 is the first candidate, and only a strictly greater value replaces it, so ties
        // keep the lowest index. A line of nothing but NaN gives 0.
        std::copy(base, base + inner, best.begin());
        std::fill(idx, idx + inner, 0);
        for (int e = 1; e < extent; ++e) {
            const float* row = base + std::size_t(e) * inner;
            for (std::size_t i = 0; i < inner; ++i) {
                // NaN never wins; a NaN at the front is replaced by the first number.
                if (row[i] > best[i] || (std::isnan(best[i]) && !std::isnan(row[i]))) {
                    best[i] = row[i];
                    idx[i] = e;
                }
            }
        }
    }
    return out;
}

// The last dimension of `indices` holds one index tuple for the leading dimensions of `params`;
// what remains of `params` is copied as a block. Params [5, 6, 7] with indices [3, 2] give depth
// 2, blocks of 7 elements and the output [3, 7].
GraphTensor gatherNd(const GraphTensor& params, const GraphTensor& indices) {
    require(indices.type == TensorType::int32 && indices.rank() >= 1, "GatherNd needs integer indices");
    const int depth = indices.shape.back();
    require(depth >= 1 && depth <= params.rank(), "GatherNd: index depth does not fit the parameters");
    std::vector<int> shape(indices.shape.begin(), indices.shape.end() - 1);
    std::size_t slice = 1;
    for (int d = depth; d < params.rank(); ++d) {
        shape.push_back(params.shape[d]);
        slice *= static_cast<std::size_t>(params.shape[d]);
    }
    GraphTensor out = makeLike(params.type, shape);
    const std::size_t lookups = indices.elementCount() / static_cast<std::size_t>(depth);
    for (std::size_t l = 0; l < lookups; ++l) {
        std::size_t offset = 0;
        for (int d = 0; d < depth; ++d) {
            const std::int32_t i = indices.ints[l * depth + d];
            // Negative indices are refused, not counted from the end. The check also keeps the
            // copy below inside the source.
            require(i >= 0 && i < params.shape[d], "GatherNd: index " + std::to_string(i) + " out of range");
            // Builds the row-major position step by step: tuple (2, 4) in [5, 6, 7] gives 2 * 6 +
            // 4 = 16, so the block starts at element 16 * 7 = 112.
            offset = offset * static_cast<std::size_t>(params.shape[d]) + static_cast<std::size_t>(i);
        }
        copyElements(params, offset * slice, out, l * slice, slice);
    }
    return out;
}

GraphTensor reshape(const GraphTensor& x, std::span<const std::int32_t> shape) {
    std::vector<int> dims(shape.begin(), shape.end());
    int inferred = -1;
    std::size_t known = 1;
    for (std::size_t d = 0; d < dims.size(); ++d) {
        if (dims[d] == -1) {
            // At most one dimension can be worked out from the element count.
            require(inferred < 0, "Reshape: more than one -1");
            inferred = static_cast<int>(d);
        } else {
            require(dims[d] >= 0, "Reshape: negative dimension");
            known *= static_cast<std::size_t>(dims[d]);
        }
    }
    const std::size_t total = x.elementCount();
    if (inferred >= 0) {
        // The missing dimension is the quotient: [2, 3, 4] to [-1, 6] gives 24 / 6 = 4. A zero
        // among the known dimensions leaves it undetermined and would divide by zero, so it is
        // refused.
        require(known > 0 && total % known == 0, "Reshape: " + describeShape(x.shape) + " does not divide");
        dims[inferred] = static_cast<int>(total / known);
    } else {
        require(known == total, "Reshape: " + describeShape(x.shape) + " to " + describeShape(dims));
    }
    // The elements keep their order in memory; only the shape changes.
    GraphTensor out = x;
    out.shape = std::move(dims);
    return out;
}

GraphTensor expandDims(const GraphTensor& x, int axis) {
    // There is one more place to insert than there are dimensions, hence the extra 1: -1 at rank 3
    // becomes 3 and appends the new dimension.
    if (axis < 0) axis += x.rank() + 1;
    require(axis >= 0 && axis <= x.rank(), "ExpandDims: axis out of range");
    GraphTensor out = x;
    out.shape.insert(out.shape.begin() + axis, 1);
    return out;
}

// With no axes given, every dimension of size 1 goes: [1, 7, 1, 3] becomes [7, 3]. With axis -2
// only the third goes, which leaves [1, 7, 3].
GraphTensor squeeze(const GraphTensor& x, std::span<const int> axes) {
    std::vector<bool> drop(x.rank(), false);
    if (axes.empty()) {
        for (int d = 0; d < x.rank(); ++d) drop[d] = x.shape[d] == 1;
    } else {
        for (int a : axes) {
            const int d = normalizeAxis(a, x.rank(), "Squeeze");
            require(x.shape[d] == 1, "Squeeze: dimension " + std::to_string(d) + " is not 1");
            // Marked first and removed later, so axis numbers keep referring to the original shape
            // and an axis named twice does no harm.
            drop[d] = true;
        }
    }
    GraphTensor out = x;
    out.shape.clear();
    for (int d = 0; d < x.rank(); ++d) {
        if (!drop[d]) out.shape.push_back(x.shape[d]);
    }
    return out;
}

// Splits a tensor into its slices along one axis, the reverse of pack. The count must equal the
// size of that axis, and the parts come in axis order without it.
std::vector<GraphTensor> unpack(const GraphTensor& x, int axis, int count) {
    axis = normalizeAxis(axis, x.rank(), "Unpack");
    require(x.shape[axis] == count, "Unpack: axis has " + std::to_string(x.shape[axis]) + " entries, not " +
                                        std::to_string(count));
    std::vector<int> shape = x.shape;
    shape.erase(shape.begin() + axis);
    std::size_t outer = 1, inner = 1;
    for (int d = 0; d < axis; ++d) outer *= static_cast<std::size_t>(x.shape[d]);
    for (int d = axis + 1; d < x.rank(); ++d) inner *= static_cast<std::size_t>(x.shape[d]);
    std::vector<GraphTensor> parts;
    for (int p = 0; p < count; ++p) {
        GraphTensor part = makeLike(x.type, shape);
        for (std::size_t o = 0; o < outer; ++o) {
            // The slices lie interleaved in the source. For [2, 3, 4] on axis 1, part 1 takes its
            // second block from (1 * 3 + 1) * 4 = 16.
            copyElements(x, (o * count + p) * inner, part, o * inner, inner);
        }
        parts.push_back(std::move(part));
    }
    return parts;
}

GraphTensor pack(std::span<const GraphTensor* const> parts, int axis) {
    require(!parts.empty(), "Pack of nothing");
    const GraphTensor& first = *parts[0];
    if (axis < 0) axis += first.rank() + 1;
    require(axis >= 0 && axis <= first.rank(), "Pack: axis out of range");
    for (const GraphTensor* p : parts) {
        // The copies below use the first part's sizes for all parts, so a part of another shape
        // would be read at the wrong places.
        require(p->type == first.type && p->shape == first.shape, "Pack: parts differ in shape or type");
    }
    std::vector<int> shape = first.shape;
    shape.insert(shape.begin() + axis, static_cast<int>(parts.size()));
    std::size_t outer = 1, inner = 1;
    for (int d = 0; d < axis; ++d) outer *= static_cast<std::size_t>(first.shape[d]);
    // Starts at `axis` itself, not after it: the new axis is not in the parts' shape yet, and it
    // goes in before this dimension.
    for (int d = axis; d < first.rank(); ++d) inner *= static_cast<std::size_t>(first.shape[d]);
    GraphTensor out = makeLike(first.type, shape);
    for (std::size_t p = 0; p < parts.size(); ++p) {
        for (std::size_t o = 0; o < outer; ++o) {
            // Puts the parts side by side in each outer block. Three parts of shape [2, 4] on axis
            // 1 form [2, 3, 4], and the second block of part 1 goes to (1 * 3 + 1) * 4 = 16.
            copyElements(*parts[p], o * inner, out, (o * parts.size() + p) * inner, inner);
        }
    }
    return out;
}

// Joins tensors along an existing axis, where their sizes may differ; all other dimensions must
// agree. Every part is checked before the output is allocated.
GraphTensor concat(std::span<const GraphTensor* const> parts, int axis) {
    require(!parts.empty(), "ConcatV2 of nothing");
    const GraphTensor& first = *parts[0];
    axis = normalizeAxis(axis, first.rank(), "ConcatV2");
    std::vector<int> shape = first.shape;
    // Starts at zero because the loop adds the first part as well.
    shape[axis] = 0;
    for (const GraphTensor* p : parts) {
        require(p->type == first.type && p->rank() == first.rank(), "ConcatV2: parts differ in rank or type");
        for (int d = 0; d < first.rank(); ++d) {
            require(d == axis || p->shape[d] == first.shape[d], "ConcatV2: parts differ off the axis");
        }
        shape[axis] += p->shape[axis];
    }
    std::size_t outer = 1, inner = 1;
    for (int d = 0; d < axis; ++d) outer *= static_cast<std::size_t>(first.shape[d]);
    for (int d = axis + 1; d < first.rank(); ++d) inner *= static_cast<std::size_t>(first.shape[d]);
    GraphTensor out = makeLike(first.type, shape);
    // Length of one output row across all parts. Joining [2, 3] and [2, 5] on axis 1 gives rows of
    // 8; the second part has at = 3, so its second row starts at 1 * 8 + 3 = 11.
    const std::size_t outRow = static_cast<std::size_t>(shape[axis]) * inner;
    std::size_t at = 0;
    for (const GraphTensor* p : parts) {
        const std::size_t row = static_cast<std::size_t>(p->shape[axis]) * inner;
        for (std::size_t o = 0; o < outer; ++o) copyElements(*p, o * row, out, o * outRow + at, row);
        // Moves on by this part's share of the row; parts with size 0 on the axis take no room.
        at += row;
    }
    return out;
}

}  // namespace PoseInference
