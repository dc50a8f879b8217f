/*
 * Loads a TensorFlow.js graph model from its JSON and weight bytes and runs it node by node. load
 * gathers the weight files named in the manifest and hands over to fromMemory, which decodes the
 * weights, checks the nodes, numbers their outputs as slots, resolves input names to those slots,
 * sorts the nodes so that producers come first and lets merge build a second, shorter node list.
 * run picks one of the two lists and walks it, keeping its tensors in locals. Refusals while
 * loading are thrown as ModelLoadError, and errors of a run as GraphRunError.
 */
#include "platform/vision/TfjsGraphModel.h"

#include "platform/core/FileReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "platform/json/StrictJson.h"

namespace PoseInference {

namespace {

// Model files larger than this are not read (the published weights are a few MB).
constexpr size_t kMaxModelFileBytes = size_t{256} << 20;

using Json = StrictJson::Value;

[[noreturn]] void refuse(const std::string& what) { throw ModelLoadError("Pose model refused: " + what + "."); }

// Accepts both the standard and the URL-safe alphabet and stops at the first '='. Six bits enter
// the buffer per character and a byte leaves once eight are waiting: "Tk" gives 19 and 36, so the
// buffer is 1252, and 1252 >> 4 is 78, the letter N. Left-over bits at the end are dropped.
std::string base64Decode(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+' || c == '-') return 62;
        if (c == '/' || c == '_') return 63;
        return -1;
    };
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const int v = value(c);
        if (v < 0) refuse("an attribute text is not base64");
        buffer = (buffer << 6) | unsigned(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

// Integers in the JSON are written as text ("2") or as numbers.
long long jsonInteger(const Json& v, const std::string& what) {
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        char* end = nullptr;
        const long long n = std::strtoll(s.c_str(), &end, 10);
        // The whole text must have been consumed, so "2x" and an empty text are refused instead of
        // being read as 2 and 0.
        if (!s.empty() && end == s.c_str() + s.size()) return n;
    }
    refuse(what + " is not an integer");
}

// Keeps values within plus or minus 2^30, so the narrowing to int cannot change them.
int smallInt(long long v, const std::string& what) {
    if (v < -(1LL << 30) || v > (1LL << 30)) refuse(what + " is out of range");
    return static_cast<int>(v);
}

// Reads typed values from a node's "attr" object, where each value sits inside a small object
// keyed by its kind, such as {"i": "2"} or {"b": true}. In the single-value readers an absent
// attribute gives the fallback, while one of the wrong kind is refused with the node's name in the
// message. It borrows the JSON, so it must not outlive the parsed document.
struct Attributes {
    const Json* attr = nullptr;
    std::string node;

    const Json* find(const char* key) const {
        if (!attr || !attr->is_object()) return nullptr;
        auto it = attr->find(key);
        return it == attr->end() ? nullptr : &*it;
    }
    std::string text(const char* key, const std::string& fallback = "") const {
        const Json* v = find(key);
        if (!v) return fallback;
        if (!v->is_object() || !v->contains("s") || !(*v)["s"].is_string()) refuse(node + ": attribute " + key + " is not text");
        return base64Decode((*v)["s"].get<std::string>());
    }
    long long integer(const char* key, long long fallback) const {
        const Json* v = find(key);
        if (!v) return fallback;
        if (!v->is_object() || !v->contains("i")) refuse(node + ": attribute " + key + " is not an integer");
        return jsonInteger((*v)["i"], node + ": attribute " + key);
    }
    bool flag(const char* key, bool fallback) const {
        const Json* v = find(key);
        if (!v) return fallback;
        if (!v->is_object() || !v->contains("b") || !(*v)["b"].is_boolean()) refuse(node + ": attribute " + key + " is not a flag");
        return (*v)["b"].get<bool>();
    }
    std::string type(const char* key, const std::string& fallback = "") const {
        const Json* v = find(key);
        if (!v) return fallback;
        if (!v->is_object() || !v->contains("type") || !(*v)["type"].is_string()) refuse(node + ": attribute " + key + " is not a type");
        return (*v)["type"].get<std::string>();
    }
    // A list attribute; absent or empty lists give {}.
    std::vector<long long> integers(const char* key) const {
        const Json* v = find(key);
        std::vector<long long> out;
        // A value without a list counts as an empty list, not as an error. Callers that need
        // entries, such as the strides check, test the size themselves.
        if (!v || !v->is_object() || !v->contains("list")) return out;
        const Json& list = (*v)["list"];
        if (!list.is_object() || !list.contains("i")) return out;
        if (!list["i"].is_array()) refuse(node + ": attribute " + key + " is not a list");
        for (const Json& e : list["i"]) out.push_back(jsonInteger(e, node + ": attribute " + key));
        return out;
    }
    std::vector<std::string> texts(const char* key) const {
        const Json* v = find(key);
        std::vector<std::string> out;
        if (!v || !v->is_object() || !v->contains("list")) return out;
        const Json& list = (*v)["list"];
        if (!list.is_object() || !list.contains("s")) return out;
        if (!list["s"].is_array()) refuse(node + ": attribute " + key + " is not a list");
        for (const Json& e : list["s"]) {
            if (!e.is_string()) refuse(node + ": attribute " + key + " holds a non-text");
            out.push_back(base64Decode(e.get<std::string>()));
        }
        return out;
    }
};

// Widens an IEEE half (1 sign, 5 exponent and 10 mantissa bits) to a float by rebuilding its bits.
// The value is kept exactly, since a float has room for more exponent and mantissa bits.
float halfToFloat(std::uint16_t h) {
    const std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1Fu;
    std::uint32_t mantissa = h & 0x3FFu;
    std::uint32_t bits = 0;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {  // subnormal: normalise
            // Shifts the mantissa until its leading one reaches bit 10 and lowers the exponent to
            // match. For 0x0001 that takes ten shifts and leaves e at 9, so the float exponent is
            // 127 - 15 - 9 = 103, which means 2^-24. That leading one is implicit in a float and
            // is masked off.
            int e = -1;
            do {
                ++e;
                mantissa <<= 1;
            } while ((mantissa & 0x400u) == 0);
            bits = sign | (std::uint32_t(127 - 15 - e) << 23) | ((mantissa & 0x3FFu) << 13);
        }
    } else if (exponent == 0x1F) {
        // Infinity has a zero mantissa and NaN a non-zero one; shifting the mantissa across keeps
        // them apart.
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else {
        // Swaps the exponent bias of 15 for 127: 0x3C00 has exponent 15, which becomes 127, so the
        // result is 1.0.
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::vector<int> shapeFrom(const Json& shape, const std::string& what) {
    if (!shape.is_array()) refuse(what + " has no shape");
    std::vector<int> dims;
    for (const Json& d : shape) {
        const long long v = jsonInteger(d, what + " shape");
        // Zero is allowed as a dimension; negative sizes and sizes above 2^24 are not.
        if (v < 0 || v > (1 << 24)) refuse(what + " has a bad shape");
        dims.push_back(static_cast<int>(v));
    }
    return dims;
}

// Decodes every weight of the manifest from `bytes`; keyed by weight name.
std::map<std::string, GraphTensor> decodeWeights(const Json& manifest, std::span<const std::uint8_t> bytes) {
    std::map<std::string, GraphTensor> weights;
    if (!manifest.is_array()) refuse("the weights manifest is missing");
    // Weights lie back to back in the order of the manifest, with no offsets written down, so this
    // running position is the one link between an entry and its bytes. Skipping an entry would
    // shift the data of those after it, which is why an unreadable type is refused instead of
    // passed over.
    std::size_t offset = 0;
    for (const Json& group : manifest) {
        if (!group.is_object() || !group.contains("weights") || !group["weights"].is_array()) {
            refuse("a weights group has no weight list");
        }
        for (const Json& w : group["weights"]) {
            if (!w.is_object() || !w.contains("name") || !w["name"].is_string() || !w.contains("dtype") ||
                !w["dtype"].is_string()) {
                refuse("a weight has no name or type");
            }
            const std::string name = w["name"].get<std::string>();
            const std::string dtype = w["dtype"].get<std::string>();
            // An entry without a shape is read as having no dimensions.
            std::vector<int> shape = shapeFrom(w.contains("shape") ? w["shape"] : Json::array(), "weight " + name);
            std::string stored = dtype;
            if (w.contains("quantization")) {
                const Json& q = w["quantization"];
                if (!q.is_object() || !q.contains("dtype") || !q["dtype"].is_string()) refuse("weight " + name + " has a bad quantization");
                stored = q["dtype"].get<std::string>();
                // The one quantization accepted is float32 stored as float16, which needs no scale
                // or minimum. Other schemes would have to be expanded with such values, and
                // nothing here reads them.
                if (stored != "float16" || dtype != "float32") {
                    refuse("weight " + name + " is quantized as " + stored + ", which the engine does not read");
                }
            }
            GraphTensor t;
            t.shape = shape;
            const std::size_t n = t.elementCount();
            const std::size_t width = stored == "float16" ? 2 : 4;
            if (stored != "float16" && stored != "float32" && stored != "int32") {
                refuse("weight " + name + " has the type " + stored + ", which the engine does not read");
            }
            // Compares in elements, by dividing the bytes left, so n * width is not computed
            // before n is known to fit. With 10 bytes left and a width of 4, two elements fit and
            // a third is refused.
            if (n > (bytes.size() - std::min(offset, bytes.size())) / width) refuse("the weight file is too short");
            const std::uint8_t* p = bytes.data() + offset;
            if (stored == "int32") {
                t.type = TensorType::int32;
                t.ints.resize(n);
                // Four-byte values are copied as they lie, so the machine's byte order must be
                // that of the file. The halves below are put together byte by byte, low byte
                // first.
                std::memcpy(t.ints.data(), p, n * 4);
            } else if (stored == "float32") {
                t.type = TensorType::float32;
                t.floats.resize(n);
                std::memcpy(t.floats.data(), p, n * 4);
            } else {
                t.type = TensorType::float32;
                t.floats.resize(n);
                for (std::size_t i = 0; i < n; ++i) {
                    t.floats[i] = halfToFloat(std::uint16_t(p[2 * i] | (p[2 * i + 1] << 8)));
                }
            }
            offset += n * width;
            // A name listed twice keeps its later value, though both entries have moved the
            // offset.
            weights[name] = std::move(t);
        }
    }
    // Bytes left over mean that the manifest and the data do not belong together, so the values
    // decoded above could be wrong as well.
    if (offset != bytes.size()) refuse("the weight file holds " + std::to_string(bytes.size() - offset) + " bytes more than its manifest");
    return weights;
}

// Turns a reading error into ModelLoadError, so that callers of load have one type to catch for a
// bad model file.
std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::string text;
    try {
        text = FileReader::read(path, kMaxModelFileBytes);
    } catch (const FileReader::ReadError& e) {
        throw ModelLoadError(std::string("Pose model file: ") + e.what());
    }
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Accepts an empty list, "BiasAdd" alone, or "BiasAdd" followed by "Relu" or "Relu6". The position
// matters: an activation in first place, without a bias before it, is refused, as is anything
// between the two.
Activation fusedActivation(const std::vector<std::string>& fused, const std::string& node, bool& hasBias) {
    hasBias = false;
    Activation activation = Activation::none;
    for (std::size_t i = 0; i < fused.size(); ++i) {
        if (i == 0 && fused[i] == "BiasAdd") {
            hasBias = true;
        } else if (i == fused.size() - 1 && i > 0 && fused[i] == "Relu") {
            activation = Activation::relu;
        } else if (i == fused.size() - 1 && i > 0 && fused[i] == "Relu6") {
            activation = Activation::relu6;
        } else {
            refuse(node + " fuses " + fused[i] + ", which the engine does not run");
        }
    }
    return activation;
}

}  // namespace

// Parses the JSON here for the file names alone; fromMemory parses the same text again for the
// graph and the weights. jsonBytes has to stay alive until then, because json points into it.
TfjsGraphModel TfjsGraphModel::load(const std::filesystem::path& modelJson) {
    const std::vector<std::uint8_t> jsonBytes = readFile(modelJson);
    const std::string_view json(reinterpret_cast<const char*>(jsonBytes.data()), jsonBytes.size());
    const auto parsed = StrictJson::parse(json);
    if (!parsed || !parsed->is_object() || !parsed->contains("weightsManifest") || !(*parsed)["weightsManifest"].is_array()) {
        throw ModelLoadError("Pose model file " + modelJson.string() + " is not a graph model.");
    }
    std::vector<std::uint8_t> weights;
    // Files are joined in manifest order, across groups too, because decodeWeights reads them as
    // one continuous run of bytes. A weight may therefore begin in one file and end in the next.
    for (const Json& group : (*parsed)["weightsManifest"]) {
        if (!group.is_object() || !group.contains("paths") || !group["paths"].is_array()) refuse("a weights group names no files");
        for (const Json& p : group["paths"]) {
            if (!p.is_string()) refuse("a weight file name is not text");
            const std::string name = p.get<std::string>();
            // Only files beside the model: a manifest must not reach elsewhere on the disk.
            if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
                name == "." || name == "..") {
                refuse("the weight file name \"" + name + "\" is not a plain file name");
            }
            const auto bytes = readFile(modelJson.parent_path() / name);
            weights.insert(weights.end(), bytes.begin(), bytes.end());
        }
    }
    return fromMemory(json, weights);
}

// Builds the model in steps that depend on each other: decode the weights, check the nodes and
// number their outputs, resolve names, sort, then merge. Names are resolved after the node loop
// because the JSON may list a node before the ones it reads.
TfjsGraphModel TfjsGraphModel::fromMemory(std::string_view json, std::span<const std::uint8_t> weightBytes) {
    const auto parsed = StrictJson::parse(json);
    if (!parsed || !parsed->is_object()) refuse("the model is not JSON");
    const Json& root = *parsed;
    if (!root.contains("modelTopology") || !root["modelTopology"].is_object() || !root["modelTopology"].contains("node") ||
        !root["modelTopology"]["node"].is_array()) {
        refuse("the model has no graph");
    }
    auto weights = decodeWeights(root.contains("weightsManifest") ? root["weightsManifest"] : Json::array(), weightBytes);

    // Maps operation names to the engine's own set; several names may share one Op, such as "Add"
    // and "AddV2". A new entry also needs a case in the attribute switch below, which sets its
    // input count, and one in run.
    static const std::map<std::string, Op> supported = {
        {"Placeholder", Op::placeholder}, {"Const", Op::constant}, {"Identity", Op::identity},
        {"Cast", Op::cast}, {"Unpack", Op::unpack}, {"ExpandDims", Op::expandDims},
        {"Squeeze", Op::squeeze}, {"Reshape", Op::reshape}, {"AddV2", Op::add}, {"Add", Op::add},
        {"Sub", Op::sub}, {"Mul", Op::mul}, {"RealDiv", Op::realDiv},
        {"SquaredDifference", Op::squaredDifference}, {"FloorDiv", Op::floorDiv},
        {"Sigmoid", Op::sigmoid}, {"Sqrt", Op::squareRoot}, {"_FusedConv2D", Op::conv2d},
        {"Conv2D", Op::conv2d}, {"FusedDepthwiseConv2dNative", Op::depthwiseConv2d},
        {"DepthwiseConv2dNative", Op::depthwiseConv2d}, {"ResizeBilinear", Op::resizeBilinear},
        {"ArgMax", Op::argMax}, {"GatherNd", Op::gatherNd}, {"Pack", Op::pack}, {"ConcatV2", Op::concat},
        {"Conv2DBackpropInput", Op::conv2dBackpropInput}, {"AvgPool", Op::avgPool}, {"AddN", Op::addN},
        {"Relu", Op::relu}, {"Relu6", Op::relu6},
    };

    TfjsGraphModel model;
    const Json& graph = root["modelTopology"]["node"];
    std::vector<Node> nodes;
    std::vector<std::vector<std::string>> inputNames;
    std::map<std::string, std::size_t> indexByName;
    int slots = 0;
    for (const Json& n : graph) {
        if (!n.is_object() || !n.contains("name") || !n["name"].is_string() || !n.contains("op") || !n["op"].is_string()) {
            refuse("a graph node has no name or operation");
        }
        Node node;
        node.name = n["name"].get<std::string>();
        node.opName = n["op"].get<std::string>();
        const auto op = supported.find(node.opName);
        if (op == supported.end()) refuse("node " + node.name + " uses the operation " + node.opName + ", which the engine does not run");
        node.op = op->second;
        Attributes attr{n.contains("attr") ? &n["attr"] : nullptr, node.name};

        // Refuses the layout options the kernels are not told about: the settings passed on in
        // node.conv hold padding, strides and activation, so a dilation or explicit padding
        // dropped silently would give wrong numbers instead of an error.
        auto checkImageAttributes = [&](bool convolution, long long maxStride = 16) {
            const std::string format = attr.text("data_format", "NHWC");
            if (format != "NHWC") refuse(node.name + " uses the data format " + format);
            for (long long d : attr.integers("dilations")) {
                if (d != 1) refuse(node.name + " uses dilation");
            }
            if (!attr.integers("explicit_paddings").empty()) refuse(node.name + " uses explicit padding");
            if (!convolution) return;
            const std::string padding = attr.text("padding");
            if (padding == "SAME") {
                node.conv.padding = Padding::same;
            } else if (padding == "VALID") {
                node.conv.padding = Padding::valid;
            } else {
                refuse(node.name + " uses the padding \"" + padding + "\"");
            }
            const auto strides = attr.integers("strides");
            // Strides come as batch, height, width, channels. Stepping over batches or channels is
            // refused, so 1, 2, 2, 1 passes and becomes strideY 2 and strideX 2.
            if (strides.size() != 4 || strides[0] != 1 || strides[3] != 1 || strides[1] < 1 || strides[2] < 1 ||
                strides[1] > maxStride || strides[2] > maxStride) {
                refuse(node.name + " has unsupported strides");
            }
            node.conv.strideY = static_cast<int>(strides[1]);
            node.conv.strideX = static_cast<int>(strides[2]);
        };
        auto typeOf = [&](const std::string& t) {
            if (t == "DT_FLOAT") return TensorType::float32;
            // 64-bit integers are represented as int32 in this engine, so both names give the same
            // tensor type.
            if (t == "DT_INT32" || t == "DT_INT64") return TensorType::int32;
            refuse(node.name + " uses the type " + t);
        };

        bool hasBias = false;
        // Set by the cases below and compared with the node's data inputs after the switch.
        std::size_t expectedInputs = 0;  // 0: any
        switch (node.op) {
            case Op::placeholder: {
                node.type = typeOf(attr.type("dtype", "DT_FLOAT"));
                // A placeholder without a usable shape keeps an empty list, which run takes as "no
                // check on the shape".
                const Json* shape = attr.find("shape");
                if (shape && shape->is_object() && shape->contains("shape") && (*shape)["shape"].is_object() &&
                    (*shape)["shape"].contains("dim") && (*shape)["shape"]["dim"].is_array()) {
                    for (const Json& d : (*shape)["shape"]["dim"]) {
                        // A dimension without a size becomes -1, and run lets a negative dimension
                        // match whatever length the caller gives.
                        node.placeholderShape.push_back(
                            d.is_object() && d.contains("size") ? smallInt(jsonInteger(d["size"], node.name), node.name) : -1);
                    }
                }
                break;
            }
            case Op::conv2d:
            case Op::depthwiseConv2d: {
                checkImageAttributes(true);
                const auto fused = attr.texts("fused_ops");
                node.conv.activation = fusedActivation(fused, node.name, hasBias);
                // With a bias there must be one extra argument and without one none. When the
                // attribute is absent, the fallback is the count that fused_ops implies.
                if (attr.integer("num_args", hasBias ? 1 : 0) != (hasBias ? 1 : 0)) refuse(node.name + " has extra fused arguments");
                expectedInputs = hasBias ? 3 : 2;
                break;
            }
            case Op::conv2dBackpropInput:
                checkImageAttributes(true);
                expectedInputs = 3;
                break;
            case Op::avgPool: {
                // Pooling may step much further than a convolution, since a pool over a whole
                // picture can use a stride as large as its window; hence 4096 instead of 16.
                checkImageAttributes(true, 4096);
                const auto window = attr.integers("ksize");
                if (window.size() != 4 || window[0] != 1 || window[3] != 1 || window[1] < 1 || window[2] < 1 ||
                    window[1] > 4096 || window[2] > 4096) {
                    refuse(node.name + " has an unsupported pooling window");
                }
                node.poolY = static_cast<int>(window[1]);
                node.poolX = static_cast<int>(window[2]);
                expectedInputs = 1;
                break;
            }
            case Op::addN: break;
            case Op::resizeBilinear:
                node.alignCorners = attr.flag("align_corners", false);
                node.halfPixelCenters = attr.flag("half_pixel_centers", false);
                expectedInputs = 2;
                break;
            case Op::cast: node.type = typeOf(attr.type("DstT")); expectedInputs = 1; break;
            case Op::unpack:
                node.axis = smallInt(attr.integer("axis", 0), node.name);
                node.count = smallInt(attr.integer("num", 0), node.name);
                // The count decides how many slots the node gets below, so it has to be known and
                // bounded at load time, before a tensor is seen.
                if (node.count < 1 || node.count > 4096) refuse(node.name + " unpacks a bad count");
                node.outputCount = node.count;
                expectedInputs = 1;
                break;
            case Op::pack: node.axis = smallInt(attr.integer("axis", 0), node.name); break;
            case Op::squeeze:
                for (long long a : attr.integers("squeeze_dims")) node.squeezeAxes.push_back(smallInt(a, node.name));
                expectedInputs = 1;
                break;
            case Op::argMax: {
                const std::string out = attr.type("output_type", "DT_INT64");
                if (out != "DT_INT32" && out != "DT_INT64") refuse(node.name + " gives indices of type " + out);
                expectedInputs = 2;
                break;
            }
            case Op::constant: expectedInputs = 0; break;
            case Op::identity:
            case Op::sigmoid:
            case Op::relu:
            case Op::relu6:
            case Op::squareRoot: expectedInputs = 1; break;
            case Op::expandDims:
            case Op::reshape:
            case Op::add:
            case Op::sub:
            case Op::mul:
            case Op::realDiv:
            case Op::squaredDifference:
            case Op::floorDiv:
            case Op::gatherNd: expectedInputs = 2; break;
            case Op::concat: break;
        }

        std::vector<std::string> inputs;
        if (n.contains("input")) {
            if (!n["input"].is_array()) refuse(node.name + " has a bad input list");
            for (const Json& i : n["input"]) {
                if (!i.is_string()) refuse(node.name + " has a bad input");
                std::string ref = i.get<std::string>();
                if (!ref.empty() && ref[0] == '^') continue;  // control dependency: ordering only
                inputs.push_back(std::move(ref));
            }
        }
        // Control dependencies were dropped above and do not count. Operations with a free number
        // of inputs leave expectedInputs at 0 and need at least one; a concat needs two, because
        // its last input is the axis.
        if (node.op == Op::constant || node.op == Op::placeholder) {
            if (!inputs.empty()) refuse(node.name + " has inputs");
        } else if (expectedInputs != 0 && inputs.size() != expectedInputs) {
            refuse(node.name + " has " + std::to_string(inputs.size()) + " inputs, not " + std::to_string(expectedInputs));
        } else if (inputs.empty() || (node.op == Op::concat && inputs.size() < 2)) {
            refuse(node.name + " has too few inputs");
        }
        if (!indexByName.emplace(node.name, nodes.size()).second) refuse("two nodes are named " + node.name);
        // Slots are numbered through in node order: if the first node has one output and the
        // second unpacks three, they get slot 0 and slots 1 to 3, and the third node starts at 4.
        node.firstOutput = slots;
        slots += node.outputCount;
        nodes.push_back(std::move(node));
        inputNames.push_back(std::move(inputs));
    }

    model.slotByName_.reserve(nodes.size());
    for (const Node& n : nodes) model.slotByName_.push_back({n.name, n.firstOutput, n.outputCount});
    // slotOf searches this table by bisection, so it must be sorted before the inputs are resolved
    // below.
    std::sort(model.slotByName_.begin(), model.slotByName_.end());
    model.constants_.resize(static_cast<std::size_t>(slots));
    model.isConstant_.assign(static_cast<std::size_t>(slots), false);
    model.lastUse_.assign(static_cast<std::size_t>(slots), -1);

    // Resolve inputs to slots and remember which node produces which slot.
    std::vector<int> producer(static_cast<std::size_t>(slots), -1);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        for (int k = 0; k < nodes[i].outputCount; ++k) producer[nodes[i].firstOutput + k] = static_cast<int>(i);
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        for (const std::string& ref : inputNames[i]) {
            const int slot = model.slotOf(ref);
            if (slot < 0) refuse(nodes[i].name + " reads " + ref + ", which no node gives");
            nodes[i].inputs.push_back(slot);
        }
        if (nodes[i].op == Op::constant) {
            auto w = weights.find(nodes[i].name);
            if (w == weights.end()) refuse("constant " + nodes[i].name + " has no value in the weights");
            // The value can be moved out because node names are unique, so no second constant asks
            // for the same weight.
            model.constants_[nodes[i].firstOutput] = std::move(w->second);
            model.isConstant_[nodes[i].firstOutput] = true;
        }
    }

    // Order the nodes so every input is computed first (depth-first, refusing cycles).
    std::vector<int> state(nodes.size(), 0);  // 0 new, 1 on the stack, 2 placed
    // An explicit stack replaces recursion, so a long chain of nodes cannot exhaust the call
    // stack. Each entry holds a node and the index of its next input to visit; the node is placed
    // once its inputs have been.
    std::vector<Node> ordered;
    ordered.reserve(nodes.size());
    for (std::size_t start = 0; start < nodes.size(); ++start) {
        if (state[start]) continue;
        std::vector<std::pair<int, std::size_t>> stack{{static_cast<int>(start), 0}};
        state[start] = 1;
        while (!stack.empty()) {
            auto& [current, next] = stack.back();
            if (next < nodes[current].inputs.size()) {
                // next is advanced before emplace_back below, which may move the stack's storage
                // and leave current and next dangling. Neither is used after that call.
                const int dep = producer[nodes[current].inputs[next++]];
                // An input still on the stack is waiting, directly or through others, for the
                // current node, so no order could satisfy both.
                if (state[dep] == 1) refuse("the graph has a cycle through " + nodes[dep].name);
                if (state[dep] == 0) {
                    state[dep] = 1;
                    stack.emplace_back(dep, 0);
                }
            } else {
                state[current] = 2;
                ordered.push_back(nodes[current]);
                stack.pop_back();
            }
        }
    }
    model.nodes_ = std::move(ordered);
    // Steps are positions in the sorted list, so this has to follow the sort. merge comes last
    // because it works on the sorted nodes and the filled constants.
    model.lastUse_ = model.lastUses(model.nodes_);
    model.merge();
    return model;
}

// Gives for each slot the step that reads it last, or -1 when no node does. Later readers
// overwrite earlier ones, so a slot read at steps 3 and 7 ends at 7. The result belongs to the
// node list it was made from, since the steps of another list differ.
std::vector<int> TfjsGraphModel::lastUses(const std::vector<Node>& nodes) const {
    std::vector<int> last(constants_.size(), -1);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        for (int slot : nodes[i].inputs) last[slot] = static_cast<int>(i);
    }
    return last;
}

// Builds merged_ by folding a bias, an activation or a hard swish into the convolution before it,
// while nodes_ stays as written for Plan::asWritten. Nodes come in computing order, so one pass is
// enough for a chain: an Add that took over its convolution is itself a convolution when the
// following Relu is looked at.
void TfjsGraphModel::merge() {
    const std::size_t slotCount = constants_.size();
    std::vector<Node> nodes = nodes_;
    // Counts reads, not reading nodes, so a node that multiplies a slot by itself counts twice.
    // Outputs asked for by a caller are not known here; run deals with those.
    std::vector<int> readers(slotCount, 0);
    std::vector<int> producer(slotCount, -1);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        for (int s : nodes[i].inputs) ++readers[s];
        for (int k = 0; k < nodes[i].outputCount; ++k) producer[nodes[i].firstOutput + k] = static_cast<int>(i);
    }
    std::vector<bool> removed(nodes.size(), false);

    auto isConv = [&](int index) {
        return index >= 0 && !removed[index] &&
               (nodes[index].op == Op::conv2d || nodes[index].op == Op::depthwiseConv2d);
    };
    // A float constant holding one value.
    auto scalarConstant = [&](int slot, float& value) {
        if (!isConstant_[slot]) return false;
        const GraphTensor& t = constants_[slot];
        if (t.type != TensorType::float32 || t.floats.size() != 1) return false;
        value = t.floats[0];
        return true;
    };
    // The convolution node that alone reads-and-produces `slot`, not yet merged with anything after it.
    auto plainConvOf = [&](int slot, int expectedReaders) {
        const int p = producer[slot];
        // The exact number of readers matters because the convolution's own slot disappears in a
        // merge, and a further reader would be left without its input. An activation already
        // present also rules the merge out, as a step after it cannot be moved before it.
        if (!isConv(p) || readers[slot] != expectedReaders || nodes[p].conv.activation != Activation::none) return -1;
        return p;
    };
    // `into` takes over the convolution `conv`: its inputs, geometry and activation, keeping its
    // own name and output slot, so the nodes that read it need not change.
    auto takeOver = [&](int into, int conv) {
        Node& n = nodes[into];
        const Node& c = nodes[conv];
        n.op = c.op;
        n.opName = c.opName;
        n.inputs = c.inputs;
        n.conv = c.conv;
        removed[conv] = true;
    };

    for (std::size_t i = 0; i < nodes.size(); ++i) {
        Node& node = nodes[i];
        if (node.op == Op::add && node.inputs.size() == 2) {
            // Convolution + per-channel constant: the bias.
            for (int side = 0; side < 2; ++side) {
                // The convolution may stand on either side of the Add. Both slots are copied out
                // first, because takeOver replaces node.inputs.
                const int x = node.inputs[side], b = node.inputs[1 - side];
                const int p = plainConvOf(x, 1);
                // Two inputs mean that the convolution has no bias yet, so a second Add after the
                // same convolution stays a node of its own.
                if (p < 0 || nodes[p].inputs.size() != 2 || !isConstant_[b]) continue;
                const GraphTensor& bias = constants_[b];
                const GraphTensor& filter = constants_[nodes[p].inputs[1]];
                if (!isConstant_[nodes[p].inputs[1]] || filter.rank() != 4 || bias.type != TensorType::float32) continue;
                // The output channels are the last dimension of a convolution's filter, but the
                // third of a depthwise filter.
                const int channels = nodes[p].op == Op::conv2d ? filter.shape[3] : filter.shape[2];
                bool perChannel = bias.rank() >= 1 && bias.shape.back() == channels;
                // The other dimensions must be 1: for 32 channels the shapes 32 and 1 x 1 x 1 x 32
                // pass, while 1 x 8 x 1 x 32 differs by position and cannot be a bias.
                for (int d = 0; perChannel && d + 1 < bias.rank(); ++d) perChannel = bias.shape[d] == 1;
                if (!perChannel || bias.rank() > 4) continue;
                takeOver(static_cast<int>(i), p);
                // Appended after takeOver, making the inputs picture, filter and bias; run takes a
                // third input as the bias.
                node.inputs.push_back(b);
                break;
            }
        } else if ((node.op == Op::relu || node.op == Op::relu6) && node.inputs.size() == 1) {
            const int p = plainConvOf(node.inputs[0], 1);
            if (p < 0) continue;
            const Activation a = node.op == Op::relu ? Activation::relu : Activation::relu6;
            takeOver(static_cast<int>(i), p);
            // Has to follow takeOver, which overwrites the whole of node.conv.
            node.conv.activation = a;
        } else if (node.op == Op::mul && node.inputs.size() == 2) {
            // Hard swish: Mul(Mul(k, x), Relu6(Add(x, a))) over a convolution's output x.
            for (int side = 0; side < 2; ++side) {
                const int scaled = producer[node.inputs[side]], clipped = producer[node.inputs[1 - side]];
                if (scaled < 0 || clipped < 0 || removed[scaled] || removed[clipped]) continue;
                if (nodes[scaled].op != Op::mul || nodes[clipped].op != Op::relu6) continue;
                // The two factors must be read by this Mul alone, because their nodes vanish. The
                // same is asked of the sum inside the Relu6 below.
                if (readers[node.inputs[side]] != 1 || readers[node.inputs[1 - side]] != 1) continue;
                const int shifted = producer[nodes[clipped].inputs[0]];
                if (shifted < 0 || removed[shifted] || nodes[shifted].op != Op::add ||
                    readers[nodes[clipped].inputs[0]] != 1) {
                    continue;
                }
                const auto& m = nodes[scaled].inputs;
                const auto& s = nodes[shifted].inputs;
                float k = 0, a = 0;
                int x = -1;
                if (scalarConstant(m[0], k)) x = m[1];
                else if (scalarConstant(m[1], k)) x = m[0];
                if (x < 0) continue;
                // Both branches must start from the same x. With k = 0.5, a = 1 and x = 2 the
                // product is 1 * min(3, 6) = 3; with different slots the two steps would not be
                // one function of a single value.
                if (!((s[0] == x && scalarConstant(s[1], a)) || (s[1] == x && scalarConstant(s[0], a)))) continue;
                // Two readers are expected, the scaling Mul and the shifting Add. That second
                // reader is also why the Add was not taken for a bias earlier in the pass, and why
                // the pattern is still whole here.
                const int p = plainConvOf(x, 2);
                if (p < 0) continue;
                // Together with the convolution removed by takeOver, four nodes go and this one
                // stays, at its later place in the list, where the convolution's inputs have
                // already been computed.
                removed[scaled] = removed[clipped] = removed[shifted] = true;
                takeOver(static_cast<int>(i), p);
                node.conv.activation = Activation::hardSwish;
                node.conv.hardSwishScale = k;
                node.conv.hardSwishOffset = a;
                break;
            }
        }
    }

    merged_.clear();
    mergedAway_.assign(slotCount, false);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (removed[i]) {
            // run consults this table to see that a requested output no longer exists in the
            // merged list.
            for (int k = 0; k < nodes[i].outputCount; ++k) mergedAway_[nodes[i].firstOutput + k] = true;
        } else {
            merged_.push_back(std::move(nodes[i]));
        }
    }
    mergedLastUse_ = lastUses(merged_);
}

// Turns "name" or "name:port" into a slot, or -1 when there is no such output. If a node's outputs
// start at slot 7 and it has three, "name:2" gives 9 and "name:3" gives -1. A plain name means
// port 0.
int TfjsGraphModel::slotOf(const std::string& reference) const {
    std::string name = reference;
    int port = 0;
    const auto colon = reference.rfind(':');
    if (colon != std::string::npos) {
        const std::string digits = reference.substr(colon + 1);
        // The limit of five digits keeps std::stoi from overflowing. A suffix that is not a number
        // is left as part of the name.
        if (!digits.empty() && digits.size() < 6 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            name = reference.substr(0, colon);
            port = std::stoi(digits);
        }
    }
    auto it = std::lower_bound(slotByName_.begin(), slotByName_.end(), NamedSlot{name, 0, 0});
    if (it == slotByName_.end() || it->name != name || port >= it->count) return -1;
    return it->slot + port;
}

std::vector<std::string> TfjsGraphModel::operations() const {
    // Reads the list as written, so operations that merge folds away are still reported; the set
    // sorts them and removes repeats.
    std::set<std::string> ops;
    for (const Node& n : nodes_) ops.insert(n.opName);
    return {ops.begin(), ops.end()};
}

// Walks the whole chosen list, including nodes the requested outputs do not depend on, so a tensor
// is needed for each placeholder. Results come back in the order of outputs. What changes during a
// run is held in locals, and the caller's input tensors are used in place.
std::vector<GraphTensor> TfjsGraphModel::run(const std::vector<std::pair<std::string, GraphTensor>>& inputs,
                                             const std::vector<std::string>& outputs, Plan plan) const {
    const std::size_t slotCount = constants_.size();
    for (const std::string& o : outputs) {
        const int slot = slotOf(o);
        // A requested output may lie inside a merged group, such as the bare convolution before
        // its bias. Its slot is not filled in the merged list, so one such name switches the run
        // to the list as written.
        if (slot >= 0 && mergedAway_[slot]) plan = Plan::asWritten;
    }
    const std::vector<Node>& nodes = plan == Plan::merged ? merged_ : nodes_;
    // Must go with the chosen list: the step numbers of the other one would free tensors too early
    // or too late.
    const std::vector<int>& lastUse = plan == Plan::merged ? mergedLastUse_ : lastUse_;
    // view says where a slot's tensor is, which may be a constant, a caller's tensor or an entry
    // of owned. owned keeps its size during the run, so pointers into it stay valid.
    std::vector<const GraphTensor*> view(slotCount, nullptr);
    std::vector<GraphTensor> owned(slotCount);
    std::vector<bool> keep(slotCount, false);
    std::vector<int> wanted;
    for (const std::string& o : outputs) {
        const int slot = slotOf(o);
        if (slot < 0) throw GraphRunError("The model has no output " + o + ".");
        wanted.push_back(slot);
        // A requested slot is not freed or overwritten after its last reader, because its value is
        // copied out at the end.
        keep[slot] = true;
    }
    for (std::size_t s = 0; s < slotCount; ++s) {
        if (isConstant_[s]) view[s] = &constants_[s];
    }

    for (std::size_t step = 0; step < nodes.size(); ++step) {
        const Node& node = nodes[step];
        if (node.op == Op::constant) continue;
        auto in = [&](std::size_t i) -> const GraphTensor& { return *view[node.inputs[i]]; };
        auto intsOf = [&](std::size_t i) -> const std::vector<std::int32_t>& {
            const GraphTensor& t = in(i);
            if (t.type != TensorType::int32) throw GraphRunError("expects integers in input " + std::to_string(i));
            return t.ints;
        };
        auto scalarInt = [&](std::size_t i) {
            const auto& v = intsOf(i);
            if (v.size() != 1) throw GraphRunError("expects one integer in input " + std::to_string(i));
            return static_cast<int>(v[0]);
        };
        auto store = [&](int k, GraphTensor t) {
            owned[node.firstOutput + k] = std::move(t);
            view[node.firstOutput + k] = &owned[node.firstOutput + k];
        };
        // An input this node reads for the last time, computed by the graph (not a constant nor a
        // caller's tensor) and read only once here: its storage may take the result.
        auto stealable = [&](std::size_t i) -> GraphTensor* {
            const int s = node.inputs[i];
            if (isConstant_[s] || keep[s] || lastUse[s] != static_cast<int>(step) || view[s] != &owned[s]) return nullptr;
            for (std::size_t j = 0; j < node.inputs.size(); ++j) {
                if (j != i && node.inputs[j] == s) return nullptr;
            }
            return &owned[s];
        };
        auto elementWise = [&](BinaryOp op, bool commutative) {
            // Reuses the storage of an input that is finished with. Taking the second one swaps
            // the operands, which is harmless for a sum but would turn 5 - 3 into 3 - 5, hence the
            // commutative flag.
            if (GraphTensor* a = stealable(0)) return binary(op, std::move(*a), in(1));
            if (commutative) {
                if (GraphTensor* b = stealable(1)) return binary(op, std::move(*b), in(0));
            }
            return binary(op, in(0), in(1));
        };
        try {
            switch (node.op) {
                case Op::constant: break;
                case Op::placeholder: {
                    auto it = std::find_if(inputs.begin(), inputs.end(), [&](const auto& p) {
                        // Callers may give the bare node name or the form with port 0. If both are
                        // present, the first in the list is used.
                        return p.first == node.name || p.first == node.name + ":0";
                    });
                    if (it == inputs.end()) throw GraphRunError("no tensor was given for this input");
                    const GraphTensor& given = it->second;
                    // The ranks are compared before the loop indexes given.shape, so a tensor with
                    // too few dimensions is refused without reading past its end.
                    bool fits = given.type == node.type &&
                                (node.placeholderShape.empty() || given.rank() == int(node.placeholderShape.size()));
                    for (std::size_t d = 0; fits && d < node.placeholderShape.size(); ++d) {
                        fits = node.placeholderShape[d] < 0 || node.placeholderShape[d] == given.shape[d];
                    }
                    if (!fits) throw GraphRunError("the given tensor " + describeShape(given.shape) + " does not fit");
                    // Points at the caller's tensor without copying it. Because view is then not
                    // the address of the owned entry, stealable refuses it and the caller's data
                    // is not overwritten.
                    view[node.firstOutput] = &given;
                    break;
                }
                case Op::identity: store(0, in(0)); break;
                case Op::cast: store(0, cast(in(0), node.type)); break;
                case Op::unpack: {
                    auto parts = unpack(in(0), node.axis, node.count);
                    for (int k = 0; k < node.count; ++k) store(k, std::move(parts[k]));
                    break;
                }
                case Op::expandDims: store(0, expandDims(in(0), scalarInt(1))); break;
                case Op::squeeze: store(0, squeeze(in(0), node.squeezeAxes)); break;
                case Op::reshape: store(0, reshape(in(0), intsOf(1))); break;
                case Op::add: store(0, elementWise(BinaryOp::add, true)); break;
                case Op::sub: store(0, elementWise(BinaryOp::sub, false)); break;
                case Op::mul: store(0, elementWise(BinaryOp::mul, true)); break;
                case Op::realDiv: store(0, elementWise(BinaryOp::realDiv, false)); break;
                case Op::squaredDifference: store(0, elementWise(BinaryOp::squaredDifference, true)); break;
                case Op::floorDiv: store(0, elementWise(BinaryOp::floorDiv, false)); break;
                case Op::sigmoid:
                    if (GraphTensor* x = stealable(0)) store(0, sigmoid(std::move(*x)));
                    else store(0, sigmoid(in(0)));
                    break;
                case Op::relu:
                case Op::relu6: {
                    const Activation a = node.op == Op::relu ? Activation::relu : Activation::relu6;
                    if (GraphTensor* x = stealable(0)) store(0, activation(std::move(*x), a));
                    else store(0, activation(in(0), a));
                    break;
                }
                case Op::conv2dBackpropInput: {
                    const auto& size = intsOf(0);
                    if (size.size() != 4) throw GraphRunError("expects an output shape of four integers");
                    // The inputs are the output shape, the filter and the picture, in that order.
                    // The batch must equal the picture's, and the channels must equal the filter's
                    // third dimension, which holds the output channels of a transposed
                    // convolution.
                    if (in(1).rank() != 4 || in(2).rank() != 4 || size[0] != in(2).shape[0] || size[3] != in(1).shape[2]) {
                        throw GraphRunError("the output shape does not fit the input and the filter");
                    }
                    store(0, conv2dBackpropInput(in(2), in(1), size[1], size[2], node.conv));
                    break;
                }
                case Op::avgPool: store(0, avgPool(in(0), node.poolY, node.poolX, node.conv)); break;
                case Op::addN: {
                    std::vector<const GraphTensor*> parts;
                    for (int s : node.inputs) parts.push_back(view[s]);
                    store(0, addN(parts));
                    break;
                }
                case Op::squareRoot: store(0, squareRoot(in(0))); break;
                case Op::conv2d:
                    store(0, conv2d(in(0), in(1), node.inputs.size() > 2 ? &in(2) : nullptr, node.conv));
                    break;
                case Op::depthwiseConv2d:
                    store(0, depthwiseConv2d(in(0), in(1), node.inputs.size() > 2 ? &in(2) : nullptr, node.conv));
                    break;
                case Op::resizeBilinear: {
                    const auto& size = intsOf(1);
                    if (size.size() != 2) throw GraphRunError("expects an output size of two integers");
                    store(0, resizeBilinear(in(0), size[0], size[1], node.alignCorners, node.halfPixelCenters));
                    break;
                }
                case Op::argMax: store(0, argMax(in(0), scalarInt(1))); break;
                case Op::gatherNd: store(0, gatherNd(in(0), in(1))); break;
                case Op::pack: {
                    std::vector<const GraphTensor*> parts;
                    for (int s : node.inputs) parts.push_back(view[s]);
                    store(0, pack(parts, node.axis));
                    break;
                }
                case Op::concat: {
                    std::vector<const GraphTensor*> parts;
                    // The last input is the axis, so it is left out of the parts and read as a
                    // single integer.
                    for (std::size_t i = 0; i + 1 < node.inputs.size(); ++i) parts.push_back(view[node.inputs[i]]);
                    store(0, concat(parts, scalarInt(node.inputs.size() - 1)));
                    break;
                }
            }
        } catch (const GraphRunError& e) {
            throw GraphRunError("Pose model node " + node.name + " (" + node.opName + "): " + e.what());
        }
        // Free what no later node reads.
        for (int s : node.inputs) {
            // Runs after the node has stored its result, since its inputs were needed until then.
            // A slot that no node reads has -1 as its last use and so stays until the run ends. An
            // input listed twice is released at its first turn and is already empty at the second.
            if (lastUse[s] == static_cast<int>(step) && !keep[s] && !isConstant_[s]) {
                recycleStorage(std::move(owned[s].floats));
                owned[s] = GraphTensor{};
            }
        }
    }

    std::vector<GraphTensor> results;
    for (int slot : wanted) {
        if (!view[slot]) throw GraphRunError("The model output was not computed.");
        // Copies the tensor, since the view may point at a constant of the model or at the
        // caller's own input.
        results.push_back(*view[slot]);
    }
    return results;
}

}  // namespace PoseInference
