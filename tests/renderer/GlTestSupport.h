#pragma once
// Shared helpers of the GL tests: the default hole, pixel access and the CPU sky reference.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "DuneloftPro/course/FairwayCourseTerrain.h"

namespace RendererTest {

inline std::shared_ptr<FairwayCourseTerrain> defaultHole() {
    return std::make_shared<FairwayCourseTerrain>(FairwayCourseTerrain::championshipCatalog().front());
}

struct Rgb {
    int r, g, b;
};

// Pixel (x, y) of a BGRA frame, rows top to bottom.
inline Rgb pixelAt(const std::vector<uint8_t>& bgra, int width, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    return {bgra[i + 2], bgra[i + 1], bgra[i]};
}

inline float acesChannel(float x) {
    return std::clamp((x * (2.51f * x + 0.03f)) / (x * (2.43f * x + 0.59f) + 0.14f), 0.0f, 1.0f);
}

// The sky's colour at screen uv where no cloud can be (near the top row), as 8-bit RGB.
inline Rgb cloudlessSky(CourseTheme theme, float u, float v) {
    const CourseThemeColor top = CourseThemes::skyTop(theme), horizon = CourseThemes::skyHorizon(theme),
                           sun = CourseThemes::sunColor(theme);
    const float h = std::clamp(v, 0.0f, 1.0f);
    const float k = std::pow(h, 0.65f);
    const float du = (u - 0.76f) * 1.5f, dv = v - 0.68f;
    const float d = std::sqrt(du * du + dv * dv);
    const float glow = 1.15f * std::exp(-9.0f * d) + 1.8f * std::exp(-32.0f * d);
    const auto channel = [&](float a, float b, float s) {
        const float c = a + (b - a) * k + s * glow;
        return static_cast<int>(std::lround(std::pow(acesChannel(c), 1.0f / 2.2f) * 255.0f));
    };
    return {channel(horizon.r, top.r, sun.r), channel(horizon.g, top.g, sun.g), channel(horizon.b, top.b, sun.b)};
}

inline int maxDifference(Rgb a, Rgb b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// How many pixels of two equal-size frames differ by more than `tolerance` in any channel.
inline size_t differingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance = 8) {
    size_t count = 0;
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
        for (size_t c = 0; c < 3; ++c) {
            if (std::abs(int(a[i + c]) - int(b[i + c])) > tolerance) {
                ++count;
                break;
            }
        }
    }
    return count;
}

}  // namespace RendererTest
