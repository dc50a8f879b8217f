#include "platform/vision/ModelInputFrame.h"

#include <algorithm>
#include <cmath>

namespace PoseInference {

namespace {

struct Tap {
    int source;
    float weight;
};

// For each destination pixel of one axis, the source pixels and weights that make it.
std::vector<std::vector<Tap>> axisTaps(int source, int destination) {
    std::vector<std::vector<Tap>> taps(destination);
    const double scale = double(destination) / double(source);
    for (int o = 0; o < destination; ++o) {
        auto& t = taps[o];
        if (scale < 1.0) {
            // Shrinking: average the source interval the destination pixel covers.
            const double begin = o / scale, end = (o + 1) / scale;
            for (int s = static_cast<int>(std::floor(begin)); s < static_cast<int>(std::ceil(end)) && s < source; ++s) {
                const double cover = std::min(end, double(s + 1)) - std::max(begin, double(s));
                if (cover > 0.0) t.push_back({s, static_cast<float>(cover * scale)});
            }
        } else {
            const double centre = (o + 0.5) / scale - 0.5;
            const int lower = std::clamp(static_cast<int>(std::floor(centre)), 0, source - 1);
            const int upper = std::min(lower + 1, source - 1);
            const float lerp = static_cast<float>(std::clamp(centre - std::floor(centre), 0.0, 1.0));
            if (centre <= 0.0) {
                t.push_back({0, 1.0f});
            } else if (upper == lower) {
                t.push_back({lower, 1.0f});
            } else {
                t.push_back({lower, 1.0f - lerp});
                t.push_back({upper, lerp});
            }
        }
    }
    return taps;
}

}  // namespace

void ModelInputFrame::toPhoto(float squareX01, float squareY01, float& photoX01, float& photoY01) const {
    const float px = squareX01 * float(side) - float(offsetX);
    const float py = squareY01 * float(side) - float(offsetY);
    photoX01 = std::clamp(px / float(contentWidth), 0.0f, 1.0f);
    photoY01 = std::clamp(py / float(contentHeight), 0.0f, 1.0f);
}

ModelInputFrame makeModelInputFrame(const PlatformImage::RgbaImage& image, int side) {
    if (image.empty() || side < 1 || image.pixels.size() != std::size_t(image.width) * image.height * 4) {
        throw GraphRunError("The photo is empty.");
    }
    ModelInputFrame frame;
    frame.side = side;
    const double scale = double(side) / double(std::max(image.width, image.height));
    frame.contentWidth = std::clamp(static_cast<int>(std::lround(image.width * scale)), 1, side);
    frame.contentHeight = std::clamp(static_cast<int>(std::lround(image.height * scale)), 1, side);
    frame.offsetX = (side - frame.contentWidth) / 2;
    frame.offsetY = (side - frame.contentHeight) / 2;
    frame.rgb = GraphTensor::makeInt({1, side, side, 3});

    // A photo far larger than the square is first thinned to every step-th pixel, keeping about four
    // samples per square pixel along each axis: the average over those is as good at 192 pixels and
    // costs a fraction of visiting all twelve million pixels of a phone photo.
    const int step = std::max(1, static_cast<int>(std::min(double(image.width) / frame.contentWidth,
                                                           double(image.height) / frame.contentHeight) / 4.0));
    const int w = static_cast<int>(image.width) / step, h = static_cast<int>(image.height) / step;
    const int offset = step / 2;
    const auto xTaps = axisTaps(w, frame.contentWidth);
    const auto yTaps = axisTaps(h, frame.contentHeight);
    // Rows first: every sampled row shrunk to the content width, alpha applied. This pass touches
    // every sample, so its taps are flattened and alpha is scaled through a table.
    std::vector<int> tapStart(frame.contentWidth + 1, 0);
    std::vector<Tap> flatTaps;
    for (int ox = 0; ox < frame.contentWidth; ++ox) {
        flatTaps.insert(flatTaps.end(), xTaps[ox].begin(), xTaps[ox].end());
        tapStart[ox + 1] = static_cast<int>(flatTaps.size());
    }
    float alphaScale[256];
    for (int a = 0; a < 256; ++a) alphaScale[a] = float(a) / 255.0f;
    std::vector<float> rows(std::size_t(h) * frame.contentWidth * 3);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = image.pixels.data() + (std::size_t(y * step + offset) * image.width + offset) * 4;
        float* dst = rows.data() + std::size_t(y) * frame.contentWidth * 3;
        for (int ox = 0; ox < frame.contentWidth; ++ox) {
            float r = 0, g = 0, b = 0;
            for (int k = tapStart[ox]; k < tapStart[ox + 1]; ++k) {
                const std::uint8_t* p = src + std::size_t(flatTaps[k].source) * step * 4;
                const float weight = flatTaps[k].weight * alphaScale[p[3]];
                r += weight * p[0], g += weight * p[1], b += weight * p[2];
            }
            dst[ox * 3] = r, dst[ox * 3 + 1] = g, dst[ox * 3 + 2] = b;
        }
    }
    for (int oy = 0; oy < frame.contentHeight; ++oy) {
        std::int32_t* out = frame.rgb.ints.data() + (std::size_t(oy + frame.offsetY) * side + frame.offsetX) * 3;
        for (int ox = 0; ox < frame.contentWidth; ++ox) {
            float v[3] = {0, 0, 0};
            for (const Tap& t : yTaps[oy]) {
                const float* p = rows.data() + (std::size_t(t.source) * frame.contentWidth + ox) * 3;
                v[0] += t.weight * p[0], v[1] += t.weight * p[1], v[2] += t.weight * p[2];
            }
            for (int c = 0; c < 3; ++c) out[ox * 3 + c] = static_cast<std::int32_t>(std::clamp(std::lround(v[c]), 0L, 255L));
        }
    }
    return frame;
}

}  // namespace PoseInference
