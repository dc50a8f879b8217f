#pragma once
// A small 2-D canvas that draws straight into a caller's pixels (premultiplied BGRA, rows top to
// bottom; see BgraBitmap.h). Callers use bottom-left coordinates: the origin is the lower-left
// corner, y grows upward, so y = height is the top edge of the picture. Shapes are anti-aliased;
// everything is composited over what is already there.
//
// Text is one line laid out by Pango in a sans, rounded or monospaced face (Inter, Quicksand,
// DejaVu Sans Mono where installed), with fontconfig's fallback to installed fonts for glyphs
// the face lacks (CJK, Greek, emoji in colour), never wrapped or shortened; invalid UTF-8 is
// drawn as U+FFFD. Calls with non-finite or empty geometry
// draw nothing. One thread at a time per canvas; canvases on different threads are independent.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>

#include "platform/drawing/BgraBitmap.h"
#include "platform/drawing/DrawingTypes.h"

namespace drawing {

enum class FontWeight { regular, bold };
enum class FontDesign { standard, rounded, monospaced };
// How a picture is resampled: `good` filters properly when shrinking a lot; `fast` is bilinear,
// for pictures drawn near their own size.
enum class ImageFilter { good, fast };

struct TextMetrics {
    double width = 0;    // advance from the baseline origin to the end of the line
    double ascent = 0;   // of the face at this size, above the baseline
    double descent = 0;  // of the face at this size, below the baseline (positive)
};

struct LineSegment {
    Point from, to;
};

class Canvas {
public:
    // Thrown when the pixels cannot be drawn into (no pixels, a size of zero, a stride that is too
    // short or not a multiple of 4).
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    Canvas(uint8_t* pixels, int width, int height, size_t strideBytes);
    explicit Canvas(BgraBitmap& bitmap);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    int width() const;
    int height() const;

    // Saves and restores the opacity; pairs nest.
    void save();
    void restore();
    // Opacity (0 ... 1) that multiplies everything drawn from now on.
    void setAlpha(double alpha);

    // Replaces every pixel with `color`, alpha included.
    void clear(Rgba color);

    void fillRect(const Rect& r, const Paint& paint);
    void fillRoundedRect(const Rect& r, double cornerRadius, const Paint& paint);
    // The ellipse inscribed in `bounds`.
    void fillEllipse(const Rect& bounds, const Paint& paint);
    void fillCircle(Point centre, double radius, const Paint& paint);

    // Strokes are centred on the outline.
    void strokeRect(const Rect& r, const Paint& paint, double lineWidth);
    void strokeRoundedRect(const Rect& r, double cornerRadius, const Paint& paint, double lineWidth);
    void strokeEllipse(const Rect& bounds, const Paint& paint, double lineWidth);
    void strokeLine(Point from, Point to, const Paint& paint, double lineWidth);
    // All segments as one path, stroked once (overlaps are not darkened twice).
    void strokeLines(std::span<const LineSegment> segments, const Paint& paint, double lineWidth);

    // Draws the picture upright, scaled to fill `dest` exactly, not tiled.
    void drawImage(const ImageView& image, const Rect& dest);
    void drawImage(const ImageView& image, const Rect& dest, ImageFilter filter);

    // Draws one line of text with its baseline starting at `baselineOrigin`; `size` is the em size.
    void drawText(std::string_view utf8, Point baselineOrigin, double size, const Paint& paint,
                  FontWeight weight = FontWeight::bold, FontDesign design = FontDesign::standard);
    TextMetrics measureText(std::string_view utf8, double size, FontWeight weight = FontWeight::bold,
                            FontDesign design = FontDesign::standard) const;
    // Characters of the text that no installed font can draw (they show as boxes).
    int missingGlyphs(std::string_view utf8, FontWeight weight = FontWeight::bold,
                      FontDesign design = FontDesign::standard) const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace drawing
