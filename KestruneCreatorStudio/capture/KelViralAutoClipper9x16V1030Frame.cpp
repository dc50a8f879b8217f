/*
 * Draws single frames of the vertical clip, each computed only from its index, the frame count,
 * the texts and the picture. The index becomes a progress t, which sets the zoom, shake, progress
 * bar and synthetic scene. Both drawFrame() overloads paint the backdrop, then the picture layer,
 * then the bands and texts; one takes the copy prepared by scalePicture(), the other a source
 * picture or none.
 */
#include <cmath>
#include <cstdint>
#include <string>

#include "KestruneCreatorStudio/capture/KelViralAutoClipper9x16V1030.h"
#include "platform/drawing/TextCase.h"

namespace KelViralAutoClipper9x16V1030 {
namespace {

using drawing::Rect;
using drawing::Rgba;

constexpr double kW = frameWidth;
constexpr double kH = frameHeight;

// Larger scaled copies (a very tall picture) cost more than they save; those are drawn directly.
constexpr double kMaxScaledPixels = 4096.0 * 4096.0;

// The picture is drawn (1.02 + 0.08 t) frame widths wide, the widest (1.10) on the last frame.
double pictureWidthAt(double t) { return (1.02 + 0.08 * t) * kW; }

// Offset in pixels added to the picture's position.
struct Shake {
    double x, y;
};
Shake shakeAt(double t) {
    // The envelope is 1 at t = 0.35 and falls off on both sides, to about 0.25 at a distance of
    // 0.1, so the sway stays within 16 pixels across and 12 down.
    const double e = std::exp(-14.0 * std::fabs(t - 0.35));
    return {std::sin(90.0 * t) * 16.0 * e, std::cos(74.0 * t) * 12.0 * e};
}

// Dividing by the count less one lets the last frame reach exactly 1: frame 89 of 90. A single
// frame gets 0 instead of a division by zero.
double progressOf(int64_t frameIndex, int64_t frameCount) {
    return frameCount > 1 ? double(frameIndex) / double(frameCount - 1) : 0.0;
}

// Everything drawn over the picture layer.
void drawFurniture(drawing::Canvas& c, double t, const std::string& gameTitle, const std::string& highlightHeadline,
                   const std::string& statBadge) {
    // Frame furniture over the picture, so a picture never covers it.
    const Rgba band{0.02, 0.04, 0.08, 0.86};
    c.fillRect({0, 1630, kW, 290}, band);
    c.fillRect({0, 0, kW, 280}, band);
    c.fillRect({48, 1626, 984, 6}, Rgba{0.18, 0.9, 1, 0.95});
    c.fillEllipse({64, 1800, 32, 32}, Rgba{1, 0.25, 0.28, 1});
    // Grows from nothing on the first frame to 968 pixels on the last, ending at x = 1024.
    c.fillRect({56, 86, 968 * t, 14}, Rgba{1, 0.82, 0.14, 1});

    c.drawText(drawing::upperCased(gameTitle), {114, 1806}, 40, Rgba{0.24, 0.94, 1, 1});
    c.drawText(highlightHeadline, {64, 1710}, 56, Rgba{1, 1, 1, 1});
    c.drawText(statBadge, {64, 150}, 48, Rgba{1, 0.84, 0.18, 1});
}

}  // namespace

ScaledPicture scalePicture(const drawing::ImageView& picture) {
    ScaledPicture scaled;
    scaled.sourceWidth = picture.width;
    scaled.sourceHeight = picture.height;
    if (!picture.pixels || picture.width <= 0 || picture.height <= 0) return scaled;
    // Sized for the last frame, 1188 pixels wide, so earlier frames only shrink the copy. A 1920 x
    // 1080 source gives 1188 x 668.
    const double w = pictureWidthAt(1.0);
    const double h = w * double(picture.height) / double(picture.width > 1 ? picture.width : 1);
    // The negated comparison also refuses a NaN. Copies over about 14,122 rows are refused, as are
    // pictures so wide that their height rounds to 0.
    if (!(w * h <= kMaxScaledPixels) || std::lround(h) < 1) return scaled;
    scaled.pixels = drawing::BgraBitmap(int(std::lround(w)), int(std::lround(h)));
    drawing::Canvas canvas(scaled.pixels);
    canvas.drawImage(picture, drawing::Rect{0, 0, double(scaled.pixels.width), double(scaled.pixels.height)});
    return scaled;
}

void drawFrame(drawing::Canvas& c, int64_t frameIndex, int64_t frameCount, const std::string& gameTitle,
               const std::string& highlightHeadline, const std::string& statBadge, const ScaledPicture& picture) {
    const double t = progressOf(frameIndex, frameCount);
    const Shake shake = shakeAt(t);
    // The canvas is reused between frames, so this opaque fill wipes the previous one; it also
    // shows wherever the picture leaves the height uncovered.
    c.fillRect({0, 0, kW, kH}, Rgba{0.05, 0.08, 0.14, 1});
    // At the shake's peak the picture is 1131.84 pixels wide and overhangs each side by 25.92,
    // more than the 16 pixel sway; less zoom could bare the backdrop at the edges.
    const double dw = pictureWidthAt(t);
    // Uses the source's proportions, not the copy's rounded ones, so both overloads place a
    // picture identically.
    const double dh = dw * double(picture.sourceHeight) / double(picture.sourceWidth > 1 ? picture.sourceWidth : 1);
    // Within 8 % of the copy's own size, where bilinear sampling loses nothing visible.
    c.drawImage(picture.pixels.view(), Rect{(kW - dw) / 2 + shake.x, (kH - dh) / 2 + shake.y, dw, dh},
                drawing::ImageFilter::fast);
    drawFurniture(c, t, gameTitle, highlightHeadline, statBadge);
}

void drawFrame(drawing::Canvas& c, int64_t frameIndex, int64_t frameCount, const std::string& gameTitle,
               const std::string& highlightHeadline, const std::string& statBadge,
               const drawing::ImageView* picture) {
    const double t = progressOf(frameIndex, frameCount);
    const Shake shake = shakeAt(t);
    const double sx = shake.x, sy = shake.y;

    c.fillRect({0, 0, kW, kH}, Rgba{0.05, 0.08, 0.14, 1});

    if (picture) {
        const double dw = pictureWidthAt(t);
        const double dh = dw * double(picture->height) / double(picture->width > 1 ? picture->width : 1);
        c.drawImage(*picture, Rect{(kW - dw) / 2 + sx, (kH - dh) / 2 + sy, dw, dh});
    } else {
        c.fillRect({60 + sx, 360 + sy, 960, 1180}, Rgba{0.09, 0.16, 0.28, 1});
        c.fillRect({110 + sx, 480 + 35 * std::sin(10.0 * t) + sy, (0.28 + 0.7 * t) * 860, 46},
                   Rgba{0.14, 0.86, 0.98, 0.92});
        // Moves on its own sines without the shake offset, unlike the panel and bar.
        c.fillEllipse({420 + 200 * std::sin(12.0 * t), 880 + 120 * std::cos(9.0 * t), 240, 240},
                      Rgba{1, 0.78, 0.14, 0.96});
    }
    drawFurniture(c, t, gameTitle, highlightHeadline, statBadge);
}

}  // namespace KelViralAutoClipper9x16V1030
