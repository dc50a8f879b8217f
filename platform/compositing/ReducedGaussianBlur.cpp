#include "platform/compositing/ReducedGaussianBlur.h"

#include <algorithm>
#include <cmath>

namespace {

// How much smaller the copy is: wide blurs lose nothing a quarter-size copy could hold.
int reductionFor(float sigma, int width, int height) {
    int f = sigma >= 8.0f ? 4 : sigma >= 4.0f ? 2 : 1;
    while (f > 1 && (width / f < 4 || height / f < 4)) f /= 2;
    return f;
}

// Gaussian weights out to three sigma, summing to 1.
std::vector<float> gaussian(float sigma, int& radius) {
    radius = std::max(1, static_cast<int>(std::ceil(3.0f * sigma)));
    std::vector<float> w(static_cast<std::size_t>(radius) * 2 + 1);
    float total = 0.0f;
    for (int i = -radius; i <= radius; ++i) {
        w[static_cast<std::size_t>(i + radius)] = std::exp(-float(i * i) / (2.0f * sigma * sigma));
        total += w[static_cast<std::size_t>(i + radius)];
    }
    for (float& v : w) v /= total;
    return w;
}

// One direction of the blur over `lines` lines of `count` pixels (4 floats each) spaced
// `pixelStep` floats apart, lines spaced `lineStep` apart; the ends repeat outward. Each line is
// copied into a padded scratch row first, so the taps need no bounds.
void blurLines(const std::vector<float>& in, std::vector<float>& out, int lines, int count, std::size_t lineStep,
               std::size_t pixelStep, const std::vector<float>& w, int radius) {
    std::vector<float> padded(std::size_t(count + 2 * radius) * 4);
    for (int l = 0; l < lines; ++l) {
        const float* src = in.data() + std::size_t(l) * lineStep;
        for (int i = -radius; i < count + radius; ++i) {
            const float* p = src + std::size_t(std::clamp(i, 0, count - 1)) * pixelStep;
            std::copy(p, p + 4, padded.data() + std::size_t(i + radius) * 4);
        }
        float* dst = out.data() + std::size_t(l) * lineStep;
        for (int i = 0; i < count; ++i) {
            float sum[4] = {0, 0, 0, 0};
            const float* p = padded.data() + std::size_t(i) * 4;
            for (int k = 0; k <= 2 * radius; ++k) {
                const float weight = w[static_cast<std::size_t>(k)];
                for (int c = 0; c < 4; ++c) sum[c] += weight * p[std::size_t(k) * 4 + c];
            }
            std::copy(sum, sum + 4, dst + std::size_t(i) * pixelStep);
        }
    }
}

}  // namespace

ReducedBlur reducedGaussianBlur(const drawing::BgraBitmap& frame, float sigma) {
    const int w = frame.width, h = frame.height;
    const int f = reductionFor(sigma, w, h);
    ReducedBlur out;
    out.pixelSize = float(f);
    out.origin = f > 1 ? -float(f) : 0.0f;
    const int border = f > 1 ? 1 : 0;
    out.width = (w + f - 1) / f + 2 * border;
    out.height = (h + f - 1) / f + 2 * border;

    // Box means: small pixel k covers frame pixels (k - border) * f .. + f - 1, clamped. Rows
    // are added up first (one pass over the frame), then groups of f columns.
    std::vector<float> small(std::size_t(out.width) * out.height * 4, 0.0f);
    const float scale = 1.0f / (255.0f * float(f * f));
    std::vector<std::uint32_t> columns(std::size_t(w) * 4);
    for (int r = 0; r < out.height; ++r) {
        std::fill(columns.begin(), columns.end(), 0u);
        for (int i = 0; i < f; ++i) {
            const std::uint8_t* row = frame.row(std::clamp((r - border) * f + i, 0, h - 1));
            for (std::size_t j = 0; j < columns.size(); ++j) columns[j] += row[j];
        }
        float* dst = small.data() + std::size_t(r) * out.width * 4;
        for (int k = 0; k < out.width; ++k) {
            std::uint32_t s[4] = {0, 0, 0, 0};
            for (int i = 0; i < f; ++i) {
                const std::uint32_t* c = columns.data() + std::size_t(std::clamp((k - border) * f + i, 0, w - 1)) * 4;
                s[0] += c[0], s[1] += c[1], s[2] += c[2], s[3] += c[3];
            }
            for (int c = 0; c < 4; ++c) dst[std::size_t(k) * 4 + c] = float(s[c]) * scale;
        }
    }

    // What is left of the variance after the box ((f^2 - 1) / 12) and the bilinear enlargement
    // (f^2 / 6), in small pixels.
    const float ff = float(f * f);
    const float rest = sigma * sigma - (f > 1 ? (ff - 1.0f) / 12.0f + ff / 6.0f : 0.0f);
    const float smallSigma = std::sqrt(std::max(rest, 0.25f * ff)) / float(f);
    int radius = 0;
    const auto weights = gaussian(smallSigma, radius);
    std::vector<float> across(small.size());
    blurLines(small, across, out.height, out.width, std::size_t(out.width) * 4, 4, weights, radius);
    out.bgra.resize(small.size());
    blurLines(across, out.bgra, out.width, out.height, 4, std::size_t(out.width) * 4, weights, radius);
    return out;
}
