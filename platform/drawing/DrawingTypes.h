#pragma once
// Plain values the canvas draws with. Coordinates are canvas units (pixels), origin at the
// bottom-left, y upward.
#include <optional>
#include <vector>

namespace drawing {

// Straight (not premultiplied) red, green, blue and alpha in 0 ... 1.
struct Rgba {
    double r = 0, g = 0, b = 0, a = 1;
};

struct Point {
    double x = 0, y = 0;
};

// Lower-left corner and size.
struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
};

struct ColorStop {
    double offset = 0;  // 0 at `from`, 1 at `to`
    Rgba color;
};

// Colours along the line from `from` to `to`, held flat beyond either end.
struct LinearGradient {
    Point from, to;
    std::vector<ColorStop> stops;
};

// What a shape is filled or stroked with: a colour, or a gradient when one is set.
struct Paint {
    Rgba color;
    std::optional<LinearGradient> gradient;

    Paint(Rgba c) : color(c) {}  // NOLINT: a colour is the common paint
    Paint(LinearGradient g) : gradient(std::move(g)) {}  // NOLINT
};

}  // namespace drawing
