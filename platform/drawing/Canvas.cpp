/*
 * Draws shapes, pictures and single lines of text into the caller's pixels through one Cairo
 * context held in State. Public methods refuse unusable geometry first, then build a path or lay
 * out text, set the source with the canvas opacity multiplied in, and composite. The context stays
 * flipped so that y grows upward; pictures and text flip it back locally between a save and a
 * restore. Cairo's current path outlives a call, so each drawing must use up or clear its own.
 * Drawing and measuring finish with recover(), which replaces a context that has failed.
 */
#include "platform/drawing/Canvas.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/core/Utf8Text.h"

namespace drawing {
namespace {

// Fontconfig falls back from these to an installed face that has the glyph (CJK, emoji, ...).
const char* familiesFor(FontDesign design) {
    switch (design) {
        case FontDesign::rounded: return "Quicksand,Inter,sans-serif";
        case FontDesign::monospaced: return "DejaVu Sans Mono,Noto Sans Mono CJK SC,monospace";
        case FontDesign::standard: break;
    }
    return "Inter,sans-serif";
}

bool finite(double v) { return std::isfinite(v); }
bool finite(Point p) { return finite(p.x) && finite(p.y); }
// Zero sizes are refused as well as negative ones: ellipsePath scales by half the size, and a
// scale of zero puts a Cairo context into an error state.
bool usable(const Rect& r) { return finite(r.x) && finite(r.y) && finite(r.w) && finite(r.h) && r.w > 0 && r.h > 0; }
// Clamps to 0 ... 1, so 1.7 becomes 1 and -0.2 becomes 0; NaN and the infinities become 0.
double unit(double v) { return finite(v) ? (v < 0 ? 0 : v > 1 ? 1 : v) : 0; }

// Pango takes valid UTF-8 only; a NUL would end the text early in places.
std::string drawableText(std::string_view in) {
    std::string text = Utf8Text::replaceInvalid(in);
    // Each NUL byte becomes the three bytes of U+FFFD, so the result can be longer than the input.
    for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at)) text.replace(at, 1, "\xEF\xBF\xBD");
    return text;
}

}  // namespace

// Owns the Cairo and Pango objects. The Canvas constructor can throw halfway, after which only
// this destructor runs, so it must cope with members that are still null.
struct Canvas::State {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    int width = 0;
    int height = 0;
    // Kept outside Cairo, so it survives makeContext(). It is applied by setSource() and, for
    // pictures, by drawImage().
    double alpha = 1;
    std::vector<double> saved;

    // Created by the first layOut() and reused for drawing and measuring; it belongs to the
    // current `cr` and is dropped along with it.
    PangoLayout* layout = nullptr;

    ~State() {
        if (layout) g_object_unref(layout);
        if (cr) cairo_destroy(cr);
        if (surface) cairo_surface_destroy(surface);
    }

    void makeContext() {
        if (layout) g_object_unref(layout);
        layout = nullptr;
        if (cr) cairo_destroy(cr);
        cr = cairo_create(surface);
        // One flip for the whole canvas: callers work bottom-up.
        cairo_translate(cr, 0, height);
        // A point (x, y) lands at device row height - y: in a canvas 100 high, y = 0 is the bottom
        // edge at 100 and y = 100 the top edge at 0.
        cairo_scale(cr, 1, -1);
    }

    // A context in an error state draws nothing ever again, so a failed call starts a fresh one.
    void recover() {
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) makeContext();
    }

    void setSource(const Paint& paint) {
        if (!paint.gradient) {
            const Rgba& c = paint.color;
            // Opacities multiply: a colour with alpha 0.5 on a canvas at 0.5 is drawn at 0.25.
            // Cairo takes the components unpremultiplied.
            cairo_set_source_rgba(cr, unit(c.r), unit(c.g), unit(c.b), unit(c.a) * alpha);
            return;
        }
        const LinearGradient& g = *paint.gradient;
        cairo_pattern_t* pattern = cairo_pattern_create_linear(g.from.x, g.from.y, g.to.x, g.to.y);
        for (const ColorStop& s : g.stops) {
            // The canvas opacity goes into every stop, which fades the whole gradient evenly.
            cairo_pattern_add_color_stop_rgba(pattern, unit(s.offset), unit(s.color.r), unit(s.color.g),
                                              unit(s.color.b), unit(s.color.a) * alpha);
        }
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        cairo_set_source(cr, pattern);
        // The context holds its own reference to the pattern; this drops ours.
        cairo_pattern_destroy(pattern);
    }

    // Only gradient end points need a check, since setSource() clamps colours and stop offsets
    // itself.
    bool paintUsable(const Paint& paint) const {
        if (!paint.gradient) return true;
        return finite(paint.gradient->from) && finite(paint.gradient->to);
    }

    void roundedPath(const Rect& r, double radius) {
        double rad = finite(radius) && radius > 0 ? radius : 0;
        // The radius is capped at half the shorter side: a 100 x 20 rectangle with radius 30 gets
        // 10, which makes its short ends half circles.
        rad = std::fmin(rad, std::fmin(r.w, r.h) / 2);
        if (rad <= 0) {
            cairo_rectangle(cr, r.x, r.y, r.w, r.h);
            return;
        }
        const double pi = 3.14159265358979323846;
        // Without a new sub-path, Cairo would draw a line from an existing current point to the
        // first arc.
        cairo_new_sub_path(cr);
        // The arcs run from the lower-right corner round through upper right, upper left and lower
        // left; Cairo adds the straight sides between them.
        cairo_arc(cr, r.x + r.w - rad, r.y + rad, rad, -pi / 2, 0);
        cairo_arc(cr, r.x + r.w - rad, r.y + r.h - rad, rad, 0, pi / 2);
        cairo_arc(cr, r.x + rad, r.y + r.h - rad, rad, pi / 2, pi);
        cairo_arc(cr, r.x + rad, r.y + rad, rad, pi, 3 * pi / 2);
        cairo_close_path(cr);
    }

    // Draws a unit circle under a scaled matrix: bounds {10, 10, 40, 20} give centre (30, 20) and
    // scale (20, 10). The matrix is restored before any stroke, so the line keeps an even width
    // instead of being stretched with the ellipse.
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
        // Filling also clears the path, so the next shape starts from an empty one; cairo_stroke
        // in stroke() does the same.
        cairo_fill(cr);
        recover();
    }

    void stroke(const Paint& paint, double lineWidth) {
        setSource(paint);
        cairo_set_line_width(cr, lineWidth);
        cairo_stroke(cr);
        recover();
    }

    // The one line of `text` laid out for the context's current transformation.
    PangoLayout* layOut(const std::string& text, double size, FontWeight weight, FontDesign design) {
        if (!layout) {
            layout = pango_cairo_create_layout(cr);
            // Unhinted metrics: a text measures the same wherever and however large it is drawn.
            cairo_font_options_t* options = cairo_font_options_create();
            cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
            cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
            pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
            cairo_font_options_destroy(options);
            pango_layout_set_single_paragraph_mode(layout, TRUE);  // one line, line breaks as glyphs
        }
        // The layout is shared by calls with different matrices (flipped for drawing, identity for
        // measuring), so it must be told of the current one before it is used.
        pango_cairo_update_layout(cr, layout);
        PangoFontDescription* font = pango_font_description_from_string(familiesFor(design));
        pango_font_description_set_weight(font, weight == FontWeight::bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        // An absolute size is in canvas units, not points, so no screen resolution enters: 12
        // becomes 12 * 1024 Pango units.
        pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        // Pango copies the text, so callers may pass a temporary. The returned layout stays
        // State's and is overwritten by the next call.
        pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
        return layout;
    }
};

Canvas::Canvas(uint8_t* pixels, int width, int height, size_t strideBytes) : s_(std::make_unique<State>()) {
    if (!pixels) throw Error("No pixels to draw into");
    if (width <= 0 || height <= 0) {
        throw Error("Cannot draw into a " + std::to_string(width) + " x " + std::to_string(height) + " picture");
    }
    // Cairo takes the stride as an int, hence the upper limit. For a width of 100 the least is
    // 400; 402 is refused because it is not a multiple of 4.
    if (strideBytes < size_t(width) * 4 || strideBytes % 4 != 0 || strideBytes > size_t(INT32_MAX)) {
        throw Error("Row length " + std::to_string(strideBytes) + " does not fit a " + std::to_string(width) +
                    " pixel wide picture");
    }
    s_->width = width;
    s_->height = height;
    s_->surface = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height,
                                                      static_cast<int>(strideBytes));
    // Cairo reports failure through an error surface rather than a null pointer, so the status is
    // what has to be tested.
    if (cairo_surface_status(s_->surface) != CAIRO_STATUS_SUCCESS) {
        throw Error(std::string("Cannot draw into the picture: ") +
                    cairo_status_to_string(cairo_surface_status(s_->surface)));
    }
    s_->makeContext();
    if (cairo_status(s_->cr) != CAIRO_STATUS_SUCCESS) {
        throw Error(std::string("Cannot draw into the picture: ") + cairo_status_to_string(cairo_status(s_->cr)));
    }
}

// The canvas keeps a pointer into the bitmap's vector, so the bitmap must outlive it and must not
// be resized meanwhile. An empty bitmap throws Error.
Canvas::Canvas(BgraBitmap& bitmap) : Canvas(bitmap.pixels.data(), bitmap.width, bitmap.height, bitmap.strideBytes()) {}

Canvas::~Canvas() {
    // The caller's pixels must still exist here, as pending drawing is completed into them.
    if (s_ && s_->surface) cairo_surface_flush(s_->surface);
}

int Canvas::width() const { return s_->width; }
int Canvas::height() const { return s_->height; }

void Canvas::save() { s_->saved.push_back(s_->alpha); }

void Canvas::restore() {
    // A restore without a matching save leaves the opacity as it is.
    if (s_->saved.empty()) return;
    s_->alpha = s_->saved.back();
    s_->saved.pop_back();
}

// Replaces the opacity rather than multiplying it: setting 0.5 twice gives 0.5.
void Canvas::setAlpha(double alpha) { s_->alpha = unit(alpha); }

void Canvas::clear(Rgba color) {
    cairo_t* cr = s_->cr;
    cairo_save(cr);
    // SOURCE overwrites instead of blending, and the canvas opacity is not applied. The restore
    // below brings back the normal operator for later shapes.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, unit(color.r), unit(color.g), unit(color.b), unit(color.a));
    cairo_paint(cr);
    cairo_restore(cr);
    s_->recover();
}

void Canvas::fillRect(const Rect& r, const Paint& paint) {
    // Tested before anything is added to the path, because an abandoned path would become part of
    // the next shape.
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
    // Centre (50, 50) with radius 10 gives {40, 40, 20, 20}. A zero, negative or NaN radius gives
    // a size that fillEllipse refuses.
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
        // A bad segment is skipped and the others are still drawn; if none is left, nothing has
        // entered the path.
        if (!finite(seg.from) || !finite(seg.to)) continue;
        cairo_move_to(s_->cr, seg.from.x, seg.from.y);
        cairo_line_to(s_->cr, seg.to.x, seg.to.y);
        any = true;
    }
    if (!any) return;
    s_->stroke(paint, lineWidth);
}

void Canvas::drawImage(const ImageView& image, const Rect& dest) { drawImage(image, dest, ImageFilter::good); }

void Canvas::drawImage(const ImageView& image, const Rect& dest, ImageFilter filter) {
    if (!image.pixels || image.width <= 0 || image.height <= 0) return;
    // The same stride limits as in the constructor, but here a picture that breaks them is left
    // undrawn without an error.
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
    // One unit is now one picture pixel. A 100 x 50 picture in dest {10, 20, 200, 100} gets origin
    // (10, 120) and scale (2, -2), so row 0 starts at y = 120 and the last row ends at y = 20.
    cairo_scale(cr, dest.w / image.width, -dest.h / image.height);
    cairo_set_source_surface(cr, source, 0, 0);
    // Filter and extend belong to the pattern that cairo_set_source_surface has just made, so they
    // must be set after it.
    cairo_pattern_set_filter(cairo_get_source(cr), filter == ImageFilter::fast ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_GOOD);
    // Edge pixels extend to the rectangle's border instead of fading into transparency; the
    // rectangle itself bounds the drawing, so nothing repeats.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, image.width, image.height);
    // A picture has no colour to multiply the opacity into, so a translucent one is painted
    // through a clip of the same rectangle; the restore below removes that clip.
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
                      FontWeight weight, FontDesign design) {
    if (utf8.empty() || !finite(baselineOrigin) || !finite(size) || size <= 0 || !s_->paintUsable(paint)) return;
    if (utf8.size() > size_t(INT32_MAX)) return;
    const std::string text = drawableText(utf8);
    cairo_t* cr = s_->cr;
    s_->setSource(paint);  // before the text's own flip, so gradients stay in canvas units
    cairo_save(cr);
    cairo_translate(cr, baselineOrigin.x, baselineOrigin.y);
    cairo_scale(cr, 1, -1);  // glyphs upright again
    PangoLayout* layout = s_->layOut(text, size, weight, design);
    // Pango places the top left of the layout at the current point, so it starts one baseline
    // distance higher (y grows downward here) to put the baseline at the origin.
    cairo_move_to(cr, 0, -double(pango_layout_get_baseline(layout)) / PANGO_SCALE);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    // cairo_restore does not undo the path, so the point set by cairo_move_to is cleared here.
    cairo_new_path(cr);
    s_->recover();
}

TextMetrics Canvas::measureText(std::string_view utf8, double size, FontWeight weight, FontDesign design) const {
    TextMetrics m;
    // Returns all zeros for an unusable size. Empty text is not refused, unlike in drawText.
    if (!finite(size) || size <= 0 || utf8.size() > size_t(INT32_MAX)) return m;
    const std::string text = drawableText(utf8);
    cairo_t* cr = s_->cr;
    cairo_save(cr);
    // Measures without the canvas's flip; the restore below puts it back.
    cairo_identity_matrix(cr);
    PangoLayout* layout = s_->layOut(text, size, weight, design);
    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    const double baseline = double(pango_layout_get_baseline(layout)) / PANGO_SCALE;
    cairo_restore(cr);
    s_->recover();
    m.width = double(logical.width) / PANGO_SCALE;
    // Pango measures downward from the layout's top: with a logical box from 0 to 15 and the
    // baseline at 12, the ascent is 12 and the descent 3.
    m.ascent = baseline - double(logical.y) / PANGO_SCALE;
    m.descent = double(logical.y + logical.height) / PANGO_SCALE - baseline;
    return m;
}

int Canvas::missingGlyphs(std::string_view utf8, FontWeight weight, FontDesign design) const {
    if (utf8.empty() || utf8.size() > size_t(INT32_MAX)) return 0;
    cairo_t* cr = s_->cr;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    const int missing = pango_layout_get_unknown_glyphs_count(s_->layOut(drawableText(utf8), 20, weight, design));
    cairo_restore(cr);
    s_->recover();
    return missing;
}

}  // namespace drawing
