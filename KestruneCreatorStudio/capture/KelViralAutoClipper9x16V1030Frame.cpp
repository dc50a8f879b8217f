#include <cmath>
#include <cstdint>
#include <string>

#include <utf8proc.h>

#include "KestruneCreatorStudio/capture/KelViralAutoClipper9x16V1030.h"

namespace KelViralAutoClipper9x16V1030 {
namespace {

using drawing::Rect;
using drawing::Rgba;

constexpr double kW = frameWidth;
constexpr double kH = frameHeight;

// Upper case by code point; bytes that are not UTF-8 pass through for the canvas to replace.
std::string upperCased(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {
            out += static_cast<char>(*p);
            ++p;
            --left;
            continue;
        }
        utf8proc_uint8_t encoded[4];
        const utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_toupper(cp), encoded);
        out.append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(m));
        p += n;
        left -= n;
    }
    return out;
}

}  // namespace

void drawFrame(drawing::Canvas& c, int64_t frameIndex, int64_t frameCount, const std::string& gameTitle,
               const std::string& highlightHeadline, const std::string& statBadge,
               const drawing::ImageView* picture) {
    const double t = frameCount > 1 ? double(frameIndex) / double(frameCount - 1) : 0.0;
    const double e = std::exp(-14.0 * std::fabs(t - 0.35));
    const double sx = std::sin(90.0 * t) * 16.0 * e;
    const double sy = std::cos(74.0 * t) * 12.0 * e;

    c.fillRect({0, 0, kW, kH}, Rgba{0.05, 0.08, 0.14, 1});

    if (picture) {
        const double dw = (1.02 + 0.08 * t) * kW;
        const double dh = dw * double(picture->height) / double(picture->width > 1 ? picture->width : 1);
        c.drawImage(*picture, Rect{(kW - dw) / 2 + sx, (kH - dh) / 2 + sy, dw, dh});
    } else {
        c.fillRect({60 + sx, 360 + sy, 960, 1180}, Rgba{0.09, 0.16, 0.28, 1});
        c.fillRect({110 + sx, 480 + 35 * std::sin(10.0 * t) + sy, (0.28 + 0.7 * t) * 860, 46},
                   Rgba{0.14, 0.86, 0.98, 0.92});
        c.fillEllipse({420 + 200 * std::sin(12.0 * t), 880 + 120 * std::cos(9.0 * t), 240, 240},
                      Rgba{1, 0.78, 0.14, 0.96});
    }

    // Frame furniture over the picture, so a picture never covers it.
    const Rgba band{0.02, 0.04, 0.08, 0.86};
    c.fillRect({0, 1630, kW, 290}, band);
    c.fillRect({0, 0, kW, 280}, band);
    c.fillRect({48, 1626, 984, 6}, Rgba{0.18, 0.9, 1, 0.95});
    c.fillEllipse({64, 1800, 32, 32}, Rgba{1, 0.25, 0.28, 1});
    c.fillRect({56, 86, 968 * t, 14}, Rgba{1, 0.82, 0.14, 1});

    c.drawText(upperCased(gameTitle), {114, 1806}, 40, Rgba{0.24, 0.94, 1, 1});
    c.drawText(highlightHeadline, {64, 1710}, 56, Rgba{1, 1, 1, 1});
    c.drawText(statBadge, {64, 150}, 48, Rgba{1, 0.84, 0.18, 1});
}

}  // namespace KelViralAutoClipper9x16V1030
