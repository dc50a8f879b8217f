#include "platform/drawing/Canvas.h"

#include <cairo.h>

#include <cmath>
#include <string>
#include <vector>

namespace drawing {
namespace {

constexpr const char* kFontFamily = "Inter";

bool finite(double v) { return std::isfinite(v); }
bool finite(Point p) { return finite(p.x) && finite(p.y); }
bool usable(const Rect& r) { return finite(r.x) && finite(r.y) && finite(r.w) && finite(r.h) && r.w > 0 && r.h > 0; }
double unit(double v) { return finite(v) ? (v < 0 ? 0 : v > 1 ? 1 : v) : 0; }

// Cairo refuses a whole line of text when one byte is invalid, so bad sequences become U+FFFD.
std::string validUtf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const size_t n = in.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        size_t len = 0;
        uint32_t min = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            len = 1;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        }
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok && cp == 0) ok = false;  // would end the C string early
        if (ok) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += 1;
            while (i < n && (p[i] & 0xC0) == 0x80) ++i;  // the rest of a broken sequence
        }
    }
    return out;
}

}  // namespace

struct Canvas::State {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    int width = 0;
    int height = 0;
    double alpha = 1;
    std::vector<double> saved;

    ~State() {
        if (cr) cairo_destroy(cr);
        if (surface) cairo_surface_destroy(surface);
    }

    void makeContext() {
        if (cr) cairo_destroy(cr);
        cr = cairo_create(surface);
        // One flip for the whole canvas: callers work bottom-up.
        cairo_translate(cr, 0, height);
        cairo_scale(cr, 1, -1);
    }

    // A context in an error state draws nothing ever again, so a failed call starts a fresh one.
    void recover() {
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) makeContext();
    }

    void setSource(const Paint& paint) {
        if (!paint.gradient) {
            const Rgba& c = paint.color;
            cairo_set_source_rgba(cr, unit(c.r), unit(c.g), unit(c.b), unit(c.a) * alpha);
            return;
        }
        const LinearGradient& g = *paint.gradient;
        cairo_pattern_t* pattern = cairo_pattern_create_linear(g.from.x, g.from.y, g.to.x, g.to.y);
        for (const ColorStop& s : g.stops) {
            cairo_pattern_add_color_stop_rgba(pattern, unit(s.offset), unit(s.color.r), unit(s.color.g),
                                              unit(s.color.b), unit(s.color.a) * alpha);
        }
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        cairo_set_source(cr, pattern);
        cairo_pattern_destroy(pattern);
    }

    bool paintUsable(const Paint& paint) const {
        if (!paint.gradient) return true;
        return finite(paint.gradient->from) && finite(paint.gradient->to);
    }

    void roundedPath(const Rect& r, double radius) {
        double rad = finite(radius) && radius > 0 ? radius : 0;
        rad = std::fmin(rad, std::fmin(r.w, r.h) / 2);
        if (rad <= 0) {
            cairo_rectangle(cr, r.x, r.y, r.w, r.h);
            return;
        }
        const double pi = 3.14159265358979323846;
        cairo_new_sub_path(cr);
        cairo_arc(cr, r.x + r.w - rad, r.y + rad, rad, -pi / 2, 0);
        cairo_arc(cr, r.x + r.w - rad, r.y + r.h - rad, rad, 0, pi / 2);
        cairo_arc(cr, r.x + rad, r.y + r.h - rad, rad, pi / 2, pi);
        cairo_arc(cr, r.x + rad, r.y + rad, rad, pi, 3 * pi / 2);
        cairo_close_path(cr);
    }

    void ellipsePath(const Rect& r) {
        cairo_save(cr);
        cairo_translate(cr, r.x + r.w / 2, r.y + r.h / 2);
        cairo_scale(cr, r.w / 2, r.h / 2);
        cairo_new_sub_path(cr);
        cairo_arc(cr, 0, 0, 1, 0, 2 * 3.14159265358979323846);
        cairo_close_path(cr);
        cairo_restore(cr);  // the path stays, in device space
    }

    void fill(const Paint& paint) {
        setSource(paint);
        cairo_fill(cr);
        recover();
    }

    void stroke(const Paint& paint, double lineWidth) {
        setSource(paint);
        cairo_set_line_width(cr, lineWidth);
        cairo_stroke(cr);
        recover();
    }

    void useFont(double size, FontWeight weight) {
        cairo_select_font_face(cr, kFontFamily, CAIRO_FONT_SLANT_NORMAL,
                               weight == FontWeight::bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, size);
    }
};

Canvas::Canvas(uint8_t* pixels, int width, int height, size_t strideBytes) : s_(std::make_unique<State>()) {
    if (!pixels) throw Error("No pixels to draw into");
    if (width <= 0 || height <= 0) {
        throw Error("Cannot draw into a " + std::to_string(width) + " x " + std::to_string(height) + " picture");
    }
    if (strideBytes < size_t(width) * 4 || strideBytes % 4 != 0 || strideBytes > size_t(INT32_MAX)) {
        throw Error("Row length " + std::to_string(strideBytes) + " does not fit a " + std::to_string(width) +
                    " pixel wide picture");
    }
    s_->width = width;
    s_->height = height;
    s_->surface = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height,
                                                      static_cast<int>(strideBytes));
    if (cairo_surface_status(s_->surface) != CAIRO_STATUS_SUCCESS) {
        throw Error(std::string("Cannot draw into the picture: ") +
                    cairo_status_to_string(cairo_surface_status(s_->surface)));
    }
    s_->makeContext();
    if (cairo_status(s_->cr) != CAIRO_STATUS_SUCCESS) {
        throw Error(std::string("Cannot draw into the picture: ") + cairo_status_to_string(cairo_status(s_->cr)));
    }
}

Canvas::Canvas(BgraBitmap& bitmap) : Canvas(bitmap.pixels.data(), bitmap.width, bitmap.height, bitmap.strideBytes()) {}

Canvas::~Canvas() {
    if (s_ && s_->surface) cairo_surface_flush(s_->surface);
}

int Canvas::width() const { return s_->width; }
int Canvas::height() const { return s_->height; }

void Canvas::save() { s_->saved.push_back(s_->alpha); }

void Canvas::restore() {
    if (s_->saved.empty()) return;
    s_->alpha = s_->saved.back();
    s_->saved.pop_back();
}

void Canvas::setAlpha(double alpha) { s_->alpha = unit(alpha); }

void Canvas::clear(Rgba color) {
    cairo_t* cr = s_->cr;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, unit(color.r), unit(color.g), unit(color.b), unit(color.a));
    cairo_paint(cr);
    cairo_restore(cr);
    s_->recover();
}

void Canvas::fillRect(const Rect& r, const Paint& paint) {
    if (!usable(r) || !s_->paintUsable(paint)) return;
    cairo_rectangle(s_->cr, r.x, r.y, r.w, r.h);
    s_->fill(paint);
}

void Canvas::fillRoundedRect(const Rect& r, double cornerRadius, const Paint& paint) {
    if (!usable(r) || !s_->paintUsable(paint)) return;
    s_->roundedPath(r, cornerRadius);
    s_->fill(paint);
}

void Canvas::fillEllipse(const Rect& bounds, const Paint& paint) {
    if (!usable(bounds) || !s_->paintUsable(paint)) return;
    s_->ellipsePath(bounds);
    s_->fill(paint);
}

void Canvas::fillCircle(Point centre, double radius, const Paint& paint) {
    fillEllipse(Rect{centre.x - radius, centre.y - radius, 2 * radius, 2 * radius}, paint);
}

void Canvas::strokeRect(const Rect& r, const Paint& paint, double lineWidth) {
    if (!usable(r) || !s_->paintUsable(paint) || !finite(lineWidth) || lineWidth <= 0) return;
    cairo_rectangle(s_->cr, r.x, r.y, r.w, r.h);
    s_->stroke(paint, lineWidth);
}

void Canvas::strokeRoundedRect(const Rect& r, double cornerRadius, const Paint& paint, double lineWidth) {
    if (!usable(r) || !s_->paintUsable(paint) || !finite(lineWidth) || lineWidth <= 0) return;
    s_->roundedPath(r, cornerRadius);
    s_->stroke(paint, lineWidth);
}

void Canvas::strokeEllipse(const Rect& bounds, const Paint& paint, double lineWidth) {
    if (!usable(bounds) || !s_->paintUsable(paint) || !finite(lineWidth) || lineWidth <= 0) return;
    s_->ellipsePath(bounds);
    s_->stroke(paint, lineWidth);
}

void Canvas::strokeLine(Point from, Point to, const Paint& paint, double lineWidth) {
    const LineSegment one{from, to};
    strokeLines(std::span<const LineSegment>(&one, 1), paint, lineWidth);
}

void Canvas::strokeLines(std::span<const LineSegment> segments, const Paint& paint, double lineWidth) {
    if (!s_->paintUsable(paint) || !finite(lineWidth) || lineWidth <= 0) return;
    bool any = false;
    for (const LineSegment& seg : segments) {
        if (!finite(seg.from) || !finite(seg.to)) continue;
        cairo_move_to(s_->cr, seg.from.x, seg.from.y);
        cairo_line_to(s_->cr, seg.to.x, seg.to.y);
        any = true;
    }
    if (!any) return;
    s_->stroke(paint, lineWidth);
}

void Canvas::drawImage(const ImageView& image, const Rect& dest) {
    if (!image.pixels || image.width <= 0 || image.height <= 0) return;
    if (image.strideBytes < size_t(image.width) * 4 || image.strideBytes % 4 != 0 ||
        image.strideBytes > size_t(INT32_MAX)) {
        return;
    }
    if (!usable(dest)) return;
    // Cairo only reads a source surface, whatever its pointer's constness.
    cairo_surface_t* source = cairo_image_surface_create_for_data(
        const_cast<uint8_t*>(image.pixels), CAIRO_FORMAT_ARGB32, image.width, image.height,
        static_cast<int>(image.strideBytes));
    if (cairo_surface_status(source) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(source);
        return;
    }
    cairo_t* cr = s_->cr;
    cairo_save(cr);
    // The picture's first row is its top, so it is flipped back upright inside `dest`.
    cairo_translate(cr, dest.x, dest.y + dest.h);
    cairo_scale(cr, dest.w / image.width, -dest.h / image.height);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    // Edge pixels extend to the rectangle's border instead of fading into transparency; the
    // rectangle itself bounds the drawing, so nothing repeats.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, image.width, image.height);
    if (s_->alpha >= 1) {
        cairo_fill(cr);
    } else {
        cairo_clip(cr);
        cairo_paint_with_alpha(cr, s_->alpha);
    }
    cairo_restore(cr);
    cairo_surface_destroy(source);
    s_->recover();
}

void Canvas::drawText(std::string_view utf8, Point baselineOrigin, double size, const Paint& paint,
                      FontWeight weight) {
    if (utf8.empty() || !finite(baselineOrigin) || !finite(size) || size <= 0 || !s_->paintUsable(paint)) return;
    const std::string text = validUtf8(utf8);
    cairo_t* cr = s_->cr;
    s_->setSource(paint);  // before the text's own flip, so gradients stay in canvas units
    cairo_save(cr);
    cairo_translate(cr, baselineOrigin.x, baselineOrigin.y);
    cairo_scale(cr, 1, -1);  // glyphs upright again
    s_->useFont(size, weight);
    cairo_move_to(cr, 0, 0);
    cairo_show_text(cr, text.c_str());
    cairo_restore(cr);
    cairo_new_path(cr);
    s_->recover();
}

TextMetrics Canvas::measureText(std::string_view utf8, double size, FontWeight weight) const {
    TextMetrics m;
    if (!finite(size) || size <= 0) return m;
    const std::string text = validUtf8(utf8);
    cairo_t* cr = s_->cr;
    cairo_save(cr);
    cairo_scale(cr, 1, -1);
    s_->useFont(size, weight);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    cairo_restore(cr);
    s_->recover();
    m.width = extents.x_advance;
    m.ascent = font.ascent;
    m.descent = font.descent;
    return m;
}

}  // namespace drawing
