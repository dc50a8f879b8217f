/*
 * Lays out and draws a tree of views with ImGui: a parent offers a size, the child answers with
 * the size it wants, and the parent later hands it a rectangle to draw in. Free functions such as
 * text and hstack make leaves and containers, and the methods of V wrap a view in modifiers, so a
 * tree grows from the inside out. layout() measures the root and then places it; containers
 * measure their children again while placing, so the same offer must give the same answer. An
 * infinite offer asks for the ideal size. Opacity, text scale and enclosing shapes reach
 * descendants through file-level variables that a view changes around its child's call and then
 * restores, so all of it must run on one thread.
 */
#include "platform/ui/UiLayout.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "platform/core/Utf8Text.h"
#include "platform/ui/UiFonts.h"
#include "platform/ui/UiSymbols.h"

namespace ui {
namespace {

// Opacity applied to everything drawn inside an opacity modifier or a disabled button.
float gOpacity = 1.0f;
// When false, sliders and tap areas still submit their ImGui items but ignore them: no hand
// cursor, no value change, no action. It does not dim anything.
bool gInputEnabled = true;
// Scale applied to every text inside a fit-to-width view.
float gTextScale = 1.0f;
// Where layout faults are reported while a test asks for them, and the shapes being placed.
std::vector<std::string>* gIssues = nullptr;
// Used as a stack: a view pushes its rectangle before placing its child and pops it afterwards, so
// the back is the innermost shape. Pushes and pops must stay paired.
std::vector<Rect> gShapes;

// Does nothing without a sink, so drawing code can call it unconditionally.
void reportIssue(std::string issue) {
    if (gIssues) gIssues->push_back(std::move(issue));
}

// A text drawn in `drawn` must lie within the innermost shape it is placed on.
void checkInsideShape(const Rect& drawn, const std::string& text) {
    // A text with no shape around it has nothing to be checked against.
    if (!gIssues || gShapes.empty()) return;
    const Rect& shape = gShapes.back();
    // Half a pixel of tolerance for rounding: in a shape ending at x = 100, a text ending at 100.4
    // passes and one ending at 100.6 is reported.
    constexpr float slack = 0.5f;
    if (drawn.x < shape.x - slack || drawn.y < shape.y - slack || drawn.x + drawn.w > shape.x + shape.w + slack ||
        drawn.y + drawn.h > shape.y + shape.h + slack) {
        reportIssue("outside its shape: " + text);
    }
}
// Opacity of a plain button's look while it is held down.
constexpr float kPressedOpacity = 0.55f;

// The opacity is baked into the packed colour here, at the moment of drawing, so restoring
// gOpacity afterwards leaves what is already drawn unchanged.
ImU32 col(Color c) { return c.opacity(gOpacity).packed(); }

// Fetched anew for each use, because BeginChild in a scroll view makes another window, with
// another draw list, the current one.
ImDrawList* drawList() { return ImGui::GetWindowDrawList(); }

// Keeps leftover space from being offered as a negative size when padding or fixed children take
// more than there is. Infinity passes through unchanged.
float clampPositive(float v) { return v < 0 ? 0 : v; }

// Draws the fill first and the stroke over it; a null fill or stroke colour leaves that part out.
void drawShape(const Rect& r, Shape shape, const Fill* fill, const Color* strokeColor, float strokeWidth) {
    ImDrawList* dl = drawList();
    ImVec2 a(r.x, r.y), b(r.x + r.w, r.y + r.h);
    float radius = 0;
    switch (shape.kind) {
        case Shape::Kind::rect: radius = 0; break;
        case Shape::Kind::rounded: radius = shape.radius; break;
        case Shape::Kind::capsule:
        // Half the shorter side rounds the ends of a capsule fully, and for a circle gives the
        // largest one that fits, centred in a rectangle that need not be square.
        case Shape::Kind::circle: radius = std::min(r.w, r.h) * 0.5f; break;
    }
    // A corner radius over half the shorter side would make opposite corners overlap: radius 20 in
    // a 100 by 24 rectangle becomes 12.
    radius = std::min(radius, std::min(r.w, r.h) * 0.5f);
    if (fill) {
        if (!fill->gradient) {
            if (fill->a.a > 0) {
                if (shape.kind == Shape::Kind::circle) {
                    dl->AddCircleFilled(ImVec2(r.x + r.w * 0.5f, r.y + r.h * 0.5f), radius, col(fill->a), 24);
                } else {
                    dl->AddRectFilled(a, b, col(fill->a), radius);
                }
            }
        } else {
            // Gradient: draw it into the rectangle, then cut the corners with the shape by drawing the
            // gradient as a multi-colour rectangle clipped by a rounded mask of vertices.
            int start = dl->VtxBuffer.Size;
            // White is only a placeholder: an opaque colour makes ImGui emit the vertices, and the
            // loop below recolours them. The range is kept as indices because the vertex buffer
            // may move when it grows.
            dl->AddRectFilled(a, b, IM_COL32_WHITE, radius);
            int end = dl->VtxBuffer.Size;
            // The current opacity goes into both end colours before blending, so it must not be
            // applied again to the mixed colour.
            ImU32 ca = col(fill->a), cb = col(fill->b);
            for (int i = start; i < end; ++i) {
                ImDrawVert& v = dl->VtxBuffer[i];
                // A diagonal gradient averages the progress along both axes: in a 100 by 50
                // rectangle the top right corner gives (1 + 0) * 0.5 = 0.5 and the bottom right
                // gives 1. The floor of 1 on each side avoids dividing by zero in an empty
                // rectangle.
                float t = fill->diagonal ? ((v.pos.x - r.x) / std::max(r.w, 1.0f) + (v.pos.y - r.y) / std::max(r.h, 1.0f)) * 0.5f
                                         : (v.pos.x - r.x) / std::max(r.w, 1.0f);
                // Anti-aliased edges can put vertices slightly outside the rectangle, which would
                // push t past the end colours.
                t = std::clamp(t, 0.0f, 1.0f);
                ImVec4 fa = ImGui::ColorConvertU32ToFloat4(ca), fb = ImGui::ColorConvertU32ToFloat4(cb);
                ImVec4 m(fa.x + (fb.x - fa.x) * t, fa.y + (fb.y - fa.y) * t, fa.z + (fb.z - fa.z) * t,
                         fa.w + (fb.w - fa.w) * t);
                v.col = ImGui::ColorConvertFloat4ToU32(m);
            }
        }
    }
    if (strokeColor && strokeColor->a > 0 && strokeWidth > 0) {
        // ImGui centres a line on its path, so the path moves in by half the width to keep the
        // stroke within the rectangle: a width of 2 runs 1 pixel inside and covers the outer 2
        // pixels.
        float inset = strokeWidth * 0.5f;
        ImVec2 sa(a.x + inset, a.y + inset), sb(b.x - inset, b.y - inset);
        if (shape.kind == Shape::Kind::circle) {
            dl->AddCircle(ImVec2(r.x + r.w * 0.5f, r.y + r.h * 0.5f), radius - inset, col(*strokeColor), 24,
                          strokeWidth);
        } else {
            dl->AddRect(sa, sb, col(*strokeColor), std::max(0.0f, radius - inset), 0, strokeWidth);
        }
    }
}

// ---- leaves ----

class TextView : public View {
public:
    // Text from outside (a file name) may not be UTF-8; what cannot be read shows as U+FFFD. The
    // characters are noted so the atlas has them by the next frame.
    TextView(std::string s, FontSpec f, Color c, TextOptions o)
        : s_(Utf8Text::isValid(s) ? std::move(s) : Utf8Text::replaceInvalid(s)), f_(f), c_(c), o_(o) {
        // Done when the view is built rather than when it is drawn, so the characters are
        // requested even if the text ends up cut or is only measured.
        UiFonts::shared().noteText(s_, f_);
    }

    // The width is capped at the offer: a text 80 wide offered 50 answers 50, and place() then
    // cuts it. Wrapping needs a finite width; with an infinite one the text measures as a single
    // line.
    Size measure(Size proposal) override {
        const float lineH = size();
        if (o_.wrap && std::isfinite(proposal.w)) {
            auto lines = wrapLines(proposal.w);
            float w = 0;
            for (auto& l : lines) w = std::max(w, width(l));
            // A text that wraps fills its line, so it is placed at the width it was wrapped at and
            // breaks the same way when drawn.
            if (lines.size() > 1) w = proposal.w;
            // wrapLines() returns at least one line, so the subtraction cannot wrap around. Three
            // lines of 16 with 2 of extra spacing give 48 + 4 = 52.
            return {std::min(w, proposal.w), lineH * lines.size() + o_.extraLineSpacing * (lines.size() - 1)};
        }
        float w = width(s_);
        return {std::min(w, proposal.w), lineH};
    }

    // Measured from the top of the first line, and scaled like the text so that baselines still
    // meet inside a fit-to-width view.
    float firstBaseline() const override { return UiFonts::shared().get(f_)->Ascent * gTextScale; }

    // Wrapped lines run down from the top of the rectangle; a single line is centred vertically in
    // it and cut with an ellipsis when it is too wide.
    void place(const Rect& r) override {
        ImFont* font = UiFonts::shared().get(f_);
        const float lineH = size();
        if (o_.wrap) {
            float y = r.y, w = 0;
            // The small extra width absorbs float rounding between measuring and placing; without
            // it a line that just fitted could break differently here and need more height than
            // was measured.
            for (const auto& line : wrapLines(r.w + 0.01f)) {
                drawList()->AddText(font, lineH, ImVec2(r.x, y), col(c_), line.c_str());
                w = std::max(w, width(line));
                y += lineH + o_.extraLineSpacing;
            }
            // The loop adds spacing after the last line as well, so it is taken off again to get
            // the drawn height.
            checkInsideShape({r.x, r.y, w, y - o_.extraLineSpacing - r.y}, s_);
            return;
        }
        std::string shown = s_;
        // An overrun of up to half a pixel is drawn as it is, so rounding does not cost a text its
        // last character.
        if (width(shown) > r.w + 0.5f) {
            shown = truncated(r.w);
            reportIssue("cut: " + s_);
        }
        // The width is capped because a text within the tolerance above may be slightly wider than
        // its rectangle.
        checkInsideShape({r.x, r.y + (r.h - lineH) * 0.5f, std::min(width(shown), r.w), lineH}, s_);
        drawList()->AddText(font, lineH, ImVec2(r.x, r.y + (r.h - lineH) * 0.5f), col(c_), shown.c_str());
    }

private:
    float size() const { return UiFonts::shared().get(f_)->FontSize * gTextScale; }

    float width(const std::string& s) const {
        ImFont* font = UiFonts::shared().get(f_);
        // The infinite limit and zero wrap width keep ImGui from breaking or stopping the text
        // itself; line breaks are decided in wrapLines().
        return font->CalcTextSizeA(size(), kInfinity, 0.0f, s.c_str()).x;
    }

    // Removes characters one at a time and measures each candidate together with the ellipsis.
    // Whole UTF-8 characters go, since cutting between their bytes would leave invalid text.
    std::string truncated(float maxW) const {
        const std::string ellipsis = "\xE2\x80\xA6";
        std::string s = s_;
        while (!s.empty()) {
            // Drop one character from the end.
            s.erase(Utf8Text::scalarBoundaryAtOrBefore(s, s.size() - 1));
            if (width(s + ellipsis) <= maxW) return s + ellipsis;
        }
        // Reached when even the ellipsis alone, the last candidate tried, is too wide; nothing is
        // drawn then.
        return "";
    }

    // Greedy word wrap measured with the same text widths as drawing, so a line never holds
    // more than fits and the measured height is the drawn one.
    std::vector<std::string> wrapLines(float maxW) const {
        // Each pass of the outer loop produces one line starting at p and must move p forward.
        // With room for "aa bb", the text "aa bb cc" gives "aa bb" and "cc".
        std::vector<std::string> lines;
        size_t p = 0;
        const size_t n = s_.size();
        while (p < n) {
            // A newline found at the start of a line stands for an empty line: "a\n\nb" gives "a",
            // "" and "b". The newline that ends a line with text is consumed at the bottom of the
            // loop, so "a\n" gives one line.
            if (s_[p] == '\n') {
                lines.emplace_back();
                ++p;
                continue;
            }
            size_t lineEnd = p;  // end of the last word that fits
            size_t q = p;
            while (q < n && s_[q] != '\n') {
                size_t wordEnd = q;
                while (wordEnd < n && s_[wordEnd] != ' ' && s_[wordEnd] != '\n') ++wordEnd;
                // The first word is accepted whatever its width, because a line must hold
                // something; if it is too wide it is cut below. Later words are measured along
                // with the spaces before them, but spaces after the last word do not count.
                if (lineEnd > p && width(s_.substr(p, wordEnd - p)) > maxW) break;
                lineEnd = wordEnd;
                q = wordEnd;
                while (q < n && s_[q] == ' ') ++q;
            }
            // Only a line whose first word is too wide can still exceed the limit here. The rest
            // of that word starts the next line.
            if (lineEnd > p && width(s_.substr(p, lineEnd - p)) > maxW) lineEnd = cutToWidth(p, lineEnd, maxW);
            lines.push_back(s_.substr(p, lineEnd - p));
            // Spaces at a break are dropped so the next line starts with a word, while spaces
            // after an explicit newline stay as indentation.
            p = lineEnd;
            while (p < n && s_[p] == ' ') ++p;
            if (p < n && s_[p] == '\n') ++p;
        }
        // An empty text still counts as one line: it keeps its height, and measure() may subtract
        // one from the count.
        if (lines.empty()) lines.emplace_back();
        return lines;
    }

    // A word wider than the line is cut after the last character that fits (at least one).
    size_t cutToWidth(size_t from, size_t to, float maxW) const {
        // next() moves firstEnd past the first character, which marks the shortest cut allowed.
        // Without that minimum, a width below one character would return an empty piece and
        // wrapLines() would loop forever.
        size_t firstEnd = from;
        Utf8Text::next(s_, firstEnd);
        size_t cut = to;
        while (cut > firstEnd && width(s_.substr(from, cut - from)) > maxW) {
            const std::string_view part = std::string_view(s_).substr(from, cut - from);
            // The boundary is found relative to the piece, so `from` is added to make it an index
            // into the whole text.
            cut = std::max(from + Utf8Text::scalarBoundaryAtOrBefore(part, part.size() - 1), firstEnd);
        }
        return cut;
    }

    std::string s_;
    FontSpec f_;
    Color c_;
    TextOptions o_;
};

// Shrinks the texts inside its child (down to a least scale) so the child's ideal width fits the
// width it is offered, instead of cutting them.
class FitWidthView : public View {
public:
    // minScale must not be above 1, as it is the lower bound of a clamp whose upper bound is 1.
    FitWidthView(ViewPtr child, float minScale) : child_(std::move(child)), minScale_(minScale) {}
    Size measure(Size p) override {
        Scoped scoped(scaleFor(p.w));
        return child_->measure(p);
    }
    // The scale is worked out again from the width actually given, which may differ from the one
    // offered when measuring.
    void place(const Rect& r) override {
        Scoped scoped(scaleFor(r.w));
        child_->place(r);
    }
    bool flexibleWidth() const override { return child_->flexibleWidth(); }
    bool flexibleHeight() const override { return child_->flexibleHeight(); }
    // Uses the scale found by the latest measure or place, so one of them must have run for the
    // current width.
    float firstBaseline() const override {
        Scoped scoped(scale_);
        return child_->firstBaseline();
    }

private:
    // Multiplies the global text scale for the length of a block and puts it back on every way
    // out. Nested scales combine: 0.8 inside 0.5 gives 0.4.
    struct Scoped {
        explicit Scoped(float s) : saved(gTextScale) { gTextScale *= s; }
        ~Scoped() { gTextScale = saved; }
        float saved;
    };
    // Spacing and padding keep their size while texts shrink: the child's ideal width is taken as
    // fixed + scaled, measured at two scales, and solved for the scale that fits.
    float scaleFor(float width) {
        // Full size is kept when the width is infinite or not positive, and when the child already
        // fits.
        scale_ = 1.0f;
        if (std::isfinite(width) && width > 0) {
            const float whole = child_->measure({kInfinity, kInfinity}).w;
            if (whole > width) {
                float half = 0;
                {
                    Scoped scoped(0.5f);
                    half = child_->measure({kInfinity, kInfinity}).w;
                }
                // An ideal width of 220 that drops to 120 at half scale has 2 * (220 - 120) = 200
                // that scales and 20 that does not. To fit 170, the scale is (170 - 20) / 200 =
                // 0.75.
                const float scaled = 2.0f * (whole - half), fixed = whole - scaled;
                // If nothing shrinks with the text scale there is no equation to solve, and the
                // division would be by zero.
                const float fit = scaled > 0 ? (width - fixed) / scaled : minScale_;
                // A width below the fixed part gives a negative result, which the clamp turns into
                // the least scale; texts that still do not fit are then cut or wrapped as usual.
                scale_ = std::clamp(fit, minScale_, 1.0f);
            }
        }
        return scale_;
    }
    ViewPtr child_;
    float minScale_;
    float scale_ = 1.0f;
};

// Draws nothing. A stack recognises it through isSpacer() and stretches it along its own axis
// without calling measure(), so the measured size matters only elsewhere, as in a zstack.
class SpacerView : public View {
public:
    explicit SpacerView(float minLength) : min_(minLength) {}
    Size measure(Size) override { return {min_, min_}; }
    void place(const Rect&) override {}
    bool isSpacer() const override { return true; }
    float spacerMinLength() const override { return min_; }

private:
    float min_;
};

// Has no size but still counts as a child: between two views in a stack with spacing 8 it leaves a
// gap of 16.
class EmptyView : public View {
public:
    Size measure(Size) override { return {0, 0}; }
    void place(const Rect&) override {}
};

// Keeps its diameter in a larger rectangle and sits in the middle of it, so a stack that gives it
// more room does not stretch it.
class CircleView : public View {
public:
    CircleView(float d, Color c) : d_(d), c_(c) {}
    Size measure(Size) override { return {d_, d_}; }
    void place(const Rect& r) override {
        Fill f = Fill::solid(c_);
        drawShape({r.x + (r.w - d_) * 0.5f, r.y + (r.h - d_) * 0.5f, d_, d_}, Shape::circle(), &f, nullptr, 0);
    }

private:
    float d_;
    Color c_;
};

// One unit thick, and flexible along its length so that a stack stretches it across the space
// available.
class DividerView : public View {
public:
    DividerView(Color c, bool horizontal) : c_(c), horizontal_(horizontal) {}
    Size measure(Size p) override {
        // With no finite length to fill it answers 0, so a divider does not widen the ideal size
        // of its parent.
        if (horizontal_) return {std::isfinite(p.w) ? p.w : 0, 1};
        return {1, std::isfinite(p.h) ? p.h : 0};
    }
    void place(const Rect& r) override {
        drawList()->AddRectFilled(ImVec2(r.x, r.y), ImVec2(r.x + (horizontal_ ? r.w : 1), r.y + (horizontal_ ? 1 : r.h)),
                                  col(c_));
    }
    bool flexibleWidth() const override { return horizontal_; }
    bool flexibleHeight() const override { return !horizontal_; }

private:
    Color c_;
    bool horizontal_;
};

// Reads and writes the caller's float through a pointer, which must stay valid for as long as the
// view is used. A drag is handled during place(), so the value can change in the middle of layout.
class SliderView : public View {
public:
    SliderView(std::string id, float* v, float lo, float hi, Color tint, std::function<void(float)> onChange)
        : id_(std::move(id)), v_(v), lo_(lo), hi_(hi), tint_(tint), onChange_(std::move(onChange)) {}
    Size measure(Size p) override { return {std::isfinite(p.w) ? p.w : 120, 16}; }
    bool flexibleWidth() const override { return true; }
    void place(const Rect& r) override {
        // Track, filled part and knob drawn by hand; ImGui handles the drag.
        ImGui::SetCursorScreenPos(ImVec2(r.x, r.y));
        // ImGui does not accept a zero-sized invisible button, hence the least width. The id must
        // be unique within the window, or two sliders would share one drag.
        ImGui::InvisibleButton(id_.c_str(), ImVec2(std::max(r.w, 1.0f), r.h));
        if (gInputEnabled && (ImGui::IsItemHovered() || ImGui::IsItemActive())) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        const float knob = 7.0f;
        // The knob's centre travels between these two points, kept in by its radius so the knob
        // does not stick out at either end.
        const float x0 = r.x + knob, x1 = r.x + r.w - knob;
        // An item stays active while the button is held, even with the pointer outside it, so a
        // drag goes on beyond the ends. The second test prevents dividing by zero in a slider no
        // wider than its knob.
        if (gInputEnabled && ImGui::IsItemActive() && x1 > x0) {
            float t = std::clamp((ImGui::GetIO().MousePos.x - x0) / (x1 - x0), 0.0f, 1.0f);
            float nv = lo_ + (hi_ - lo_) * t;
            // A knob held still does not call onChange again. For a slider 114 wide at x = 0, the
            // pointer at 32 gives (32 - 7) / 100 = 0.25, which is 0.5 in a range from 0 to 2.
            if (nv != *v_) {
                *v_ = nv;
                if (onChange_) onChange_(nv);
            }
        }
        // Read after the drag so the knob follows the pointer in the same frame. A value outside
        // the range is clamped only for drawing, and an empty range puts the knob at the left.
        float t = hi_ > lo_ ? std::clamp((*v_ - lo_) / (hi_ - lo_), 0.0f, 1.0f) : 0.0f;
        const float cy = r.y + r.h * 0.5f;
        const float kx = x0 + (x1 - x0) * t;
        drawList()->AddRectFilled(ImVec2(x0, cy - 2), ImVec2(x1, cy + 2), col(Color::white(0.18f)), 2);
        drawList()->AddRectFilled(ImVec2(x0, cy - 2), ImVec2(kx, cy + 2), col(tint_), 2);
        drawList()->AddCircleFilled(ImVec2(kx, cy), knob, col(Color(0.92f, 0.94f, 0.93f)), 20);
    }

private:
    std::string id_;
    float* v_;
    float lo_, hi_;
    Color tint_;
    std::function<void(float)> onChange_;
};

// Holds the texture as a plain pointer and does not free it, so it must stay valid until ImGui has
// rendered the frame.
class ImageFillView : public View {
public:
    ImageFillView(void* texture, float w, float h) : texture_(texture), w_(w), h_(h) {}
    // The texture's own size is used only in a direction without a limit; otherwise the picture
    // takes what it is offered.
    Size measure(Size p) override { return {std::isfinite(p.w) ? p.w : w_, std::isfinite(p.h) ? p.h : h_}; }
    bool flexibleWidth() const override { return true; }
    bool flexibleHeight() const override { return true; }
    void place(const Rect& r) override {
        if (!texture_ || w_ <= 0 || h_ <= 0 || r.w <= 0 || r.h <= 0) return;
        // Fill: scale so the picture covers the area, then crop the overhang evenly.
        const float scale = std::max(r.w / w_, r.h / h_);
        // The visible share of the picture in each direction. A 200 by 100 picture in a 100 by 100
        // area has scale 1, so u = 0.5 and v = 1, and the middle half is shown, from 0.25 to 0.75
        // across.
        const float u = std::min(1.0f, r.w / (w_ * scale)), v = std::min(1.0f, r.h / (h_ * scale));
        const ImVec2 uv0((1 - u) * 0.5f, (1 - v) * 0.5f), uv1((1 + u) * 0.5f, (1 + v) * 0.5f);
        drawList()->AddImage(texture_, ImVec2(r.x, r.y), ImVec2(r.x + r.w, r.y + r.h), uv0, uv1, col(Color::white()));
    }

private:
    void* texture_;
    float w_, h_;
};

// Takes all the space offered and draws nothing itself. The callback runs during placing, so what
// it draws lands between the views placed before and after it.
class RegionView : public View {
public:
    explicit RegionView(std::function<void(const Rect&)> placed) : placed_(std::move(placed)) {}
    Size measure(Size p) override { return {std::isfinite(p.w) ? p.w : 0, std::isfinite(p.h) ? p.h : 0}; }
    void place(const Rect& r) override {
        if (placed_) placed_(r);
    }
    bool flexibleWidth() const override { return true; }
    bool flexibleHeight() const override { return true; }

private:
    std::function<void(const Rect&)> placed_;
};

// ---- containers ----

class StackView : public View {
public:
    // Lays children along one axis. Only the alignment across that axis is used: v when
    // horizontal, h when vertical.
    StackView(std::vector<V> children, float spacing, bool horizontal, HAlign h, VAlign v)
        : spacing_(spacing), horizontal_(horizontal), h_(h), v_(v) {
        for (auto& c : children) children_.push_back(c.ptr());
    }

    // A spacer stretches only along the stack's own axis, so one in a vertical stack does not make
    // the stack wide. flexibleHeight() mirrors this.
    bool flexibleWidth() const override {
        for (auto& c : children_) {
            if (c->flexibleWidth() || (horizontal_ && c->isSpacer())) return true;
        }
        return false;
    }
    bool flexibleHeight() const override {
        for (auto& c : children_) {
            if (c->flexibleHeight() || (!horizontal_ && c->isSpacer())) return true;
        }
        return false;
    }

    // Measuring and placing share one routine, so both compute sizes the same way; a null
    // rectangle means measure only.
    Size measure(Size p) override {
        return horizontal_ ? arrange(p, nullptr) : arrangeVertical(p, nullptr);
    }
    void place(const Rect& r) override {
        if (horizontal_) {
            arrange({r.w, r.h}, &r);
        } else {
            arrangeVertical({r.w, r.h}, &r);
        }
    }

private:
    bool flexAlong(const ViewPtr& c) const { return c->isSpacer() || (horizontal_ ? c->flexibleWidth() : c->flexibleHeight()); }

    // Horizontal: fixed children take their size; spacers and flexible children share the rest.
    Size arrange(Size p, const Rect* r) {
        const size_t n = children_.size();
        std::vector<Size> sizes(n);
        // The guard matters because n is unsigned: with no children, n - 1 would become a huge
        // number of gaps.
        float fixed = 0, total = spacing_ * (n > 0 ? n - 1 : 0);
        int flexCount = 0;
        float remainingProposal = std::isfinite(p.w) ? p.w - total : kInfinity;
        for (size_t i = 0; i < n; ++i) {
            if (flexAlong(children_[i])) {
                ++flexCount;
                fixed += children_[i]->spacerMinLength();
                continue;
            }
            // Each fixed child is offered what the earlier ones left, so the first in order win:
            // with 100 to share and no spacing, two texts 60 wide get 60 and 40, and the second is
            // cut.
            sizes[i] = children_[i]->measure({clampPositive(remainingProposal), p.h});
            fixed += sizes[i].w;
            if (std::isfinite(remainingProposal)) remainingProposal -= sizes[i].w;
        }
        float flexShare = 0;
        // Width 300 with two gaps of 10, 80 of fixed children and two flexible ones leaves (300 -
        // 20 - 80) / 2 = 100 for each. With an infinite offer the share stays 0 and each keeps its
        // least length.
        if (flexCount > 0 && std::isfinite(p.w)) flexShare = clampPositive(p.w - total - fixed) / flexCount;
        float height = 0;
        for (size_t i = 0; i < n; ++i) {
            if (flexAlong(children_[i])) {
                float w = children_[i]->spacerMinLength() + flexShare;
                // Flexible children are measured only now that their width is known, since their
                // height may depend on it. The width they answer is then replaced by their share,
                // so the row adds up.
                sizes[i] = children_[i]->isSpacer() ? Size{w, 0} : children_[i]->measure({w, p.h});
                sizes[i].w = w;
            }
            height = std::max(height, sizes[i].h);
        }
        // Baseline alignment: each child drops by how far its baseline sits above the deepest one.
        std::vector<float> drop(n, 0.0f);
        // Baselines at 12 and 20 give drops of 8 and 0. The height is worked out again because a
        // lowered child may reach below the tallest one.
        if (v_ == VAlign::firstBaseline) {
            float deepest = 0;
            for (size_t i = 0; i < n; ++i) deepest = std::max(deepest, baselineOf(i, sizes[i]));
            height = 0;
            for (size_t i = 0; i < n; ++i) {
                drop[i] = deepest - baselineOf(i, sizes[i]);
                height = std::max(height, drop[i] + sizes[i].h);
            }
            // Kept for firstBaseline(), which an outer stack calls after measuring this one.
            baseline_ = deepest;
        }
        float width = total;
        for (auto& s : sizes) width += s.w;
        // With something flexible inside, the stack claims the whole finite offer, so that place()
        // has the space to hand out.
        if (!r) return {flexCount > 0 && std::isfinite(p.w) ? std::max(width, p.w) : width, height};

        float x = r->x;
        for (size_t i = 0; i < n; ++i) {
            Size s = sizes[i];
            // A child of flexible height is stretched to the full height of the stack; the others
            // keep theirs and are aligned below. Top alignment needs no offset.
            float ch = children_[i]->flexibleHeight() ? r->h : s.h;
            float y = r->y;
            if (v_ == VAlign::center) y += (r->h - ch) * 0.5f;
            if (v_ == VAlign::bottom) y += r->h - ch;
            if (v_ == VAlign::firstBaseline) y += drop[i];
            children_[i]->place({x, y, s.w, ch});
            x += s.w + spacing_;
        }
        return {width, height};
    }

    // The vertical counterpart of arrange(), except that fixed children are offered unlimited
    // height rather than what is left, so each takes its natural height for the given width.
    Size arrangeVertical(Size p, const Rect* r) {
        const size_t n = children_.size();
        std::vector<Size> sizes(n);
        float total = spacing_ * (n > 0 ? n - 1 : 0);
        float fixed = 0;
        int flexCount = 0;
        float width = 0;
        bool anyFlexWidth = false;
        for (size_t i = 0; i < n; ++i) {
            if (children_[i]->flexibleWidth()) anyFlexWidth = true;
            if (flexAlong(children_[i])) {
                ++flexCount;
                fixed += children_[i]->spacerMinLength();
                // Offered no height, the flexible child is asked only for its width; its height
                // comes from the shared space below.
                if (!children_[i]->isSpacer()) width = std::max(width, children_[i]->measure({p.w, 0}).w);
                continue;
            }
            sizes[i] = children_[i]->measure({p.w, kInfinity});
            fixed += sizes[i].h;
            width = std::max(width, sizes[i].w);
        }
        // One flexible child makes the whole column take the offered width, even when the others
        // are narrow.
        if (anyFlexWidth && std::isfinite(p.w)) width = std::max(width, p.w);
        float flexShare = 0;
        // Height 200 with one gap of 10 and 90 of fixed children leaves 100 for a single flexible
        // child. If the fixed children need more than there is, the share is 0 rather than
        // negative.
        if (flexCount > 0 && std::isfinite(p.h)) flexShare = clampPositive(p.h - total - fixed) / flexCount;
        for (size_t i = 0; i < n; ++i) {
            if (flexAlong(children_[i])) sizes[i] = {children_[i]->isSpacer() ? 0 : width, children_[i]->spacerMinLength() + flexShare};
        }
        float height = total;
        for (auto& s : sizes) height += s.h;
        if (!r) return {width, flexCount > 0 && std::isfinite(p.h) ? std::max(height, p.h) : height};

        float y = r->y;
        for (size_t i = 0; i < n; ++i) {
            Size s = sizes[i];
            // A child without flexible width keeps its own, but no more than the column has, which
            // leaves room for alignment.
            float cw = children_[i]->flexibleWidth() ? r->w : std::min(s.w, r->w);
            float x = r->x;
            if (h_ == HAlign::center) x += (r->w - cw) * 0.5f;
            if (h_ == HAlign::trailing) x += r->w - cw;
            children_[i]->place({x, y, cw, s.h});
            y += s.h + spacing_;
        }
        return {width, height};
    }

    // A negative baseline means the child has none. Its bottom edge is used instead, so a view
    // such as a circle stands on the baseline of the text beside it.
    float baselineOf(size_t i, Size s) const {
        float b = children_[i]->firstBaseline();
        return b < 0 ? s.h : b;
    }

public:
    // A baseline-aligned row answers with the value from its latest arrange(), or -1 before the
    // first. Other stacks pass on that of their first child.
    float firstBaseline() const override {
        if (horizontal_) return v_ == VAlign::firstBaseline ? baseline_ : (children_.empty() ? -1 : children_[0]->firstBaseline());
        return children_.empty() ? -1 : children_[0]->firstBaseline();
    }

private:
    std::vector<ViewPtr> children_;
    float spacing_;
    bool horizontal_;
    HAlign h_;
    VAlign v_;
    float baseline_ = -1;
};

// Stacks children in depth: all share one rectangle, and later ones are drawn over earlier ones.
// Its size is the largest width and the largest height among them, which may come from different
// children.
class ZStackView : public View {
public:
    ZStackView(std::vector<V> children, HAlign h, VAlign v) : h_(h), v_(v) {
        for (auto& c : children) children_.push_back(c.ptr());
    }
    bool flexibleWidth() const override {
        return std::any_of(children_.begin(), children_.end(), [](auto& c) { return c->flexibleWidth(); });
    }
    bool flexibleHeight() const override {
        return std::any_of(children_.begin(), children_.end(), [](auto& c) { return c->flexibleHeight(); });
    }
    Size measure(Size p) override {
        Size out;
        for (auto& c : children_) {
            Size s = c->measure(p);
            out.w = std::max(out.w, s.w);
            out.h = std::max(out.h, s.h);
        }
        return out;
    }
    void place(const Rect& r) override {
        for (auto& c : children_) {
            Size s = c->measure({r.w, r.h});
            // Flexible children fill the rectangle; the others keep their size, capped to it, and
            // are aligned inside.
            float w = c->flexibleWidth() ? r.w : std::min(s.w, r.w);
            float hgt = c->flexibleHeight() ? r.h : std::min(s.h, r.h);
            float x = r.x + (h_ == HAlign::center ? (r.w - w) * 0.5f : h_ == HAlign::trailing ? r.w - w : 0);
            float y = r.y + (v_ == VAlign::center ? (r.h - hgt) * 0.5f : v_ == VAlign::bottom ? r.h - hgt : 0);
            c->place({x, y, w, hgt});
        }
    }

private:
    std::vector<ViewPtr> children_;
    HAlign h_;
    VAlign v_;
};

// Passes every question on to the child, so a modifier overrides only what it changes. Those that
// give the child a look or a size of its own answer false to isSpacer(), because a stack does not
// measure a spacer; opacity and scale leave a spacer a spacer.
class Modifier : public View {
public:
    explicit Modifier(ViewPtr child) : child_(std::move(child)) {}
    Size measure(Size p) override { return child_->measure(p); }
    void place(const Rect& r) override { child_->place(r); }
    bool flexibleWidth() const override { return child_->flexibleWidth(); }
    bool flexibleHeight() const override { return child_->flexibleHeight(); }
    bool isSpacer() const override { return child_->isSpacer(); }
    float spacerMinLength() const override { return child_->spacerMinLength(); }
    float firstBaseline() const override { return child_->firstBaseline(); }

protected:
    ViewPtr child_;
};

class PaddingView : public Modifier {
public:
    PaddingView(ViewPtr c, float l, float t, float r, float b) : Modifier(std::move(c)), l_(l), t_(t), r_(r), b_(b) {}
    Size measure(Size p) override {
        // An infinite offer must stay infinite, so that the child still reports its ideal size.
        // Offered 100 with 10 on both sides, the child gets 80 and the sum is 100 again; an offer
        // smaller than the padding gives the child 0.
        Size inner{std::isfinite(p.w) ? clampPositive(p.w - l_ - r_) : p.w, std::isfinite(p.h) ? clampPositive(p.h - t_ - b_) : p.h};
        Size s = child_->measure(inner);
        return {s.w + l_ + r_, s.h + t_ + b_};
    }
    void place(const Rect& r) override {
        child_->place({r.x + l_, r.y + t_, clampPositive(r.w - l_ - r_), clampPositive(r.h - t_ - b_)});
    }
    bool isSpacer() const override { return false; }
    float firstBaseline() const override {
        float b = child_->firstBaseline();
        // A negative value means no baseline and is passed on as it is; adding a top padding of 8
        // to -1 would turn it into a false baseline at 7.
        return b < 0 ? b : b + t_;
    }

private:
    float l_, t_, r_, b_;
};

// Drawn before the child, since ImGui paints in the order of the calls. The rectangle is on the
// shape stack only while the child is placed, so texts inside are checked against it.
class BackgroundView : public Modifier {
public:
    BackgroundView(ViewPtr c, Fill f, Shape s) : Modifier(std::move(c)), fill_(f), shape_(s) {}
    void place(const Rect& r) override {
        drawShape(r, shape_, &fill_, nullptr, 0);
        gShapes.push_back(r);
        child_->place(r);
        gShapes.pop_back();
    }
    bool isSpacer() const override { return false; }

private:
    Fill fill_;
    Shape shape_;
};

// Drawn after the child, so a background or picture inside cannot cover the line. The stroke takes
// no space in layout.
class StrokeView : public Modifier {
public:
    StrokeView(ViewPtr c, Color color, float width, Shape s) : Modifier(std::move(c)), color_(color), width_(width), shape_(s) {}
    void place(const Rect& r) override {
        child_->place(r);
        drawShape(r, shape_, nullptr, &color_, width_);
    }
    bool isSpacer() const override { return false; }

private:
    Color color_;
    float width_;
    Shape shape_;
};

// Gives the child a fixed size, or with maxW or maxH all the space offered, and aligns it inside.
// A negative width or height means that side is not fixed.
class FrameView : public Modifier {
public:
    FrameView(ViewPtr c, float w, float h, bool maxW, bool maxH, HAlign ha, VAlign va)
        : Modifier(std::move(c)), w_(w), h_(h), maxW_(maxW), maxH_(maxH), ha_(ha), va_(va) {}
    // A fixed side wins over a flexible child, so a stack treats the frame as a fixed child in
    // that direction.
    bool flexibleWidth() const override { return w_ < 0 && (maxW_ || child_->flexibleWidth()); }
    bool flexibleHeight() const override { return h_ < 0 && (maxH_ || child_->flexibleHeight()); }
    bool isSpacer() const override { return false; }
    Size measure(Size p) override {
        Size inner{w_ >= 0 ? w_ : p.w, h_ >= 0 ? h_ : p.h};
        Size s = child_->measure(inner);
        // Filling takes the larger of the offer and the child: with a child 50 wide, an offer of
        // 200 gives 200 and an offer of 30 gives 50. An infinite offer falls back to the child's
        // width.
        float w = w_ >= 0 ? w_ : (maxW_ && std::isfinite(p.w) ? std::max(p.w, s.w) : s.w);
        float h = h_ >= 0 ? h_ : (maxH_ && std::isfinite(p.h) ? std::max(p.h, s.h) : s.h);
        return {w, h};
    }
    void place(const Rect& r) override {
        Size s = child_->measure({r.w, r.h});
        float cw = child_->flexibleWidth() ? r.w : std::min(s.w, r.w);
        float ch = child_->flexibleHeight() ? r.h : std::min(s.h, r.h);
        float x = r.x + (ha_ == HAlign::center ? (r.w - cw) * 0.5f : ha_ == HAlign::trailing ? r.w - cw : 0);
        float y = r.y + (va_ == VAlign::center ? (r.h - ch) * 0.5f : va_ == VAlign::bottom ? r.h - ch : 0);
        child_->place({x, y, cw, ch});
    }

private:
    float w_, h_;
    bool maxW_, maxH_;
    HAlign ha_;
    VAlign va_;
};

// Places the child first and then lays an invisible button over the same rectangle. ImGui gives
// the pointer to the item submitted first, so a tap area inside the child wins over this one.
class TapView : public Modifier {
public:
    TapView(ViewPtr c, std::string id, std::function<void()> action, bool enabled)
        : Modifier(std::move(c)), id_(std::move(id)), action_(std::move(action)), enabled_(enabled) {}
    bool isSpacer() const override { return false; }
    void place(const Rect& r) override {
        // An invisible button must not have a zero side, so an empty child still gets an area of
        // one pixel.
        const ImVec2 a(r.x, r.y), b(r.x + std::max(r.w, 1.0f), r.y + std::max(r.h, 1.0f));
        const bool live = enabled_ && gInputEnabled;
        // Held down (pressed here and the pointer still over it): the look dims until release.
        const bool pressed = live && ImGui::GetActiveID() == ImGui::GetID(id_.c_str()) && ImGui::IsMouseHoveringRect(a, b);
        float saved = gOpacity;
        // Only a button disabled by itself is dimmed; switching off input for the whole layout
        // leaves the look as it is. The factors multiply with any opacity set further out.
        if (!enabled_) gOpacity *= 0.45f;
        if (pressed) gOpacity *= kPressedOpacity;
        child_->place(r);
        gOpacity = saved;
        ImGui::SetCursorScreenPos(a);
        // Submitted even when disabled, so a larger tap area around it does not receive the click
        // instead.
        bool clicked = ImGui::InvisibleButton(id_.c_str(), ImVec2(b.x - a.x, b.y - a.y));
        if (live && ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        // The action runs in the middle of placing, with the parents' calls still in progress, so
        // it must not destroy the tree being laid out.
        if (clicked && live && action_) action_();
    }

private:
    std::string id_;
    std::function<void()> action_;
    bool enabled_;
};

// Multiplies rather than sets, so 0.5 inside 0.5 draws at 0.25. The old value is put back for the
// views placed next.
class OpacityView : public Modifier {
public:
    OpacityView(ViewPtr c, float alpha) : Modifier(std::move(c)), alpha_(alpha) {}
    void place(const Rect& r) override {
        float saved = gOpacity;
        gOpacity *= alpha_;
        child_->place(r);
        gOpacity = saved;
    }

private:
    float alpha_;
};

// Enlarges or shrinks the finished picture by moving the vertices the child has just added. Layout
// size, tap areas and layout checks stay those of the unscaled child, and a scroll view inside
// draws to a window of its own, which is not moved.
class ScaleView : public Modifier {
public:
    ScaleView(ViewPtr c, float scale) : Modifier(std::move(c)), scale_(scale) {}
    void place(const Rect& r) override {
        ImDrawList* dl = drawList();
        const int start = dl->VtxBuffer.Size;
        child_->place(r);
        if (!std::isfinite(scale_) || scale_ == 1.0f) return;
        const float cx = r.x + r.w * 0.5f, cy = r.y + r.h * 0.5f;
        // Each vertex moves along the line to the centre: with the centre at 50 and scale 1.5, a
        // point at 10 goes to 50 - 40 * 1.5 = -10.
        for (int i = start; i < dl->VtxBuffer.Size; ++i) {
            ImVec2& p = dl->VtxBuffer[i].pos;
            p = ImVec2(cx + (p.x - cx) * scale_, cy + (p.y - cy) * scale_);
        }
    }

private:
    float scale_;
};

// Drawn under the child and outside its measured size, so a shadow takes no space and may extend
// over neighbours placed earlier.
class ShadowView : public Modifier {
public:
    ShadowView(ViewPtr c, Color color, float radius, float dx, float dy, Shape shape)
        : Modifier(std::move(c)), color_(color), radius_(radius), dx_(dx), dy_(dy), shape_(shape) {}
    bool isSpacer() const override { return false; }
    void place(const Rect& r) override {
        // A blur approximated by nested shapes from `radius` inside the edge to `radius` outside,
        // so the alpha ramps from full to none across the edge.
        const int layers = 8;
        const float radius = std::isfinite(radius_) && radius_ > 0 ? radius_ : 0;
        // Without a usable radius, the shadow is a single hard-edged copy of the shape.
        if (radius == 0) {
            Fill f = Fill::solid(color_);
            drawShape({r.x + dx_, r.y + dy_, r.w, r.h}, shape_, &f, nullptr, 0);
        } else {
            // Chosen so that all eight layers on top of each other give the colour's alpha: for
            // 0.5 each layer gets 1 - 0.5^(1/8), about 0.083. The limit of 0.999 is needed because
            // at 1 every layer would be opaque and the ramp would vanish.
            const float layerAlpha = 1.0f - std::pow(1.0f - std::clamp(color_.a, 0.0f, 0.999f), 1.0f / layers);
            Fill f = Fill::solid(Color(color_.r, color_.g, color_.b, layerAlpha));
            for (int i = 0; i < layers; ++i) {
                // Outward growth of this layer; a shrink never turns the shape inside out.
                const float grow = std::max(-radius + 2 * radius * (i + 0.5f) / layers,
                                            -std::min(r.w, r.h) * 0.5f + 0.5f);
                // With radius 8 the layers grow by -7, -5 and so on up to 7. In a shape 10 wide
                // the shrink stops at -4.5, which leaves a width of 1.
                Rect s{r.x + dx_ - grow, r.y + dy_ - grow, r.w + 2 * grow, r.h + 2 * grow};
                Shape sh = shape_;
                // The corner radius grows with the layer so the outlines stay parallel. Capsules
                // and circles take their radius from the rectangle and need no change.
                if (sh.kind == Shape::Kind::rounded) sh.radius = std::max(0.0f, sh.radius + grow);
                drawShape(s, sh, &f, nullptr, 0);
            }
        }
        child_->place(r);
    }

private:
    Color color_;
    float radius_, dx_, dy_;
    Shape shape_;
};

// The callback gets the rectangle in screen coordinates after the child is drawn, so anything it
// draws appears on top.
class PlacedView : public Modifier {
public:
    PlacedView(ViewPtr c, std::function<void(const Rect&)> placed) : Modifier(std::move(c)), placed_(std::move(placed)) {}
    void place(const Rect& r) override {
        child_->place(r);
        if (placed_) placed_(r);
    }

private:
    std::function<void(const Rect&)> placed_;
};

// Places its child at full height inside an ImGui child window, which clips it and keeps the
// scroll position under the id; the id must therefore stay the same from frame to frame.
class ScrollView : public View {
public:
    ScrollView(std::string id, ViewPtr child) : id_(std::move(id)), child_(std::move(child)) {}
    // Without a height limit it answers 0 rather than the content's height: it is meant to get its
    // height from the space a parent shares out.
    Size measure(Size p) override { return {std::isfinite(p.w) ? p.w : child_->measure(p).w, std::isfinite(p.h) ? p.h : 0}; }
    bool flexibleWidth() const override { return true; }
    bool flexibleHeight() const override { return true; }
    void place(const Rect& r) override {
        ImGui::SetCursorScreenPos(ImVec2(r.x, r.y));
        // Without padding the content starts exactly at the corner of the rectangle. Both style
        // changes must be popped after EndChild().
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 6.0f);
        ImGui::BeginChild(id_.c_str(), ImVec2(r.w, r.h), false, ImGuiWindowFlags_NoBackground);
        const float barW = 6.0f;
        // The bar's width is left free whether or not the bar shows, so texts do not wrap anew
        // when it appears. The infinite height gives the content's natural one.
        Size s = child_->measure({r.w - barW, kInfinity});
        // The cursor position already includes scrolling: scrolled down by 40, the origin lies 40
        // above the top of the view, and the child moves with it.
        ImVec2 origin = ImGui::GetCursorScreenPos();
        // Content scrolled beyond the view's ends is not drawn outside its shape.
        gShapes.push_back({r.x, -1e9f, r.w, 2e9f});
        child_->place({origin.x, origin.y, r.w - barW, s.h});
        gShapes.pop_back();
        // Drawing through the draw list does not tell ImGui how large the content is, and controls
        // inside have moved the cursor. Going back and adding a dummy of the full size sets the
        // scroll range.
        ImGui::SetCursorScreenPos(origin);
        ImGui::Dummy(ImVec2(r.w - barW, s.h));
        // ImGui requires this call whatever BeginChild() returned.
        ImGui::EndChild();
        ImGui::PopStyleVar(2);
    }

private:
    std::string id_;
    ViewPtr child_;
};

}  // namespace

uint32_t Color::packed() const {
    // Out-of-range channels are clamped before conversion, so they cannot spill into the
    // neighbouring byte. Rounding makes 0.5 into 128.
    auto c8 = [](float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return IM_COL32(c8(r), c8(g), c8(b), c8(a));
}

// Like the other modifiers, returns a new V around the shared view and leaves this one as it was.
// Order matters: padding then background paints behind the padding, while background then padding
// leaves it clear.
V V::padding(float left, float top, float right, float bottom) const {
    return V(std::make_shared<PaddingView>(view_, left, top, right, bottom));
}
V V::background(Fill fill, Shape shape) const { return V(std::make_shared<BackgroundView>(view_, fill, shape)); }
V V::stroke(Color color, float width, Shape shape) const { return V(std::make_shared<StrokeView>(view_, color, width, shape)); }
V V::frame(float width, float height, HAlign h, VAlign v) const {
    return V(std::make_shared<FrameView>(view_, width, height, false, false, h, v));
}
// The -1 leaves both sides unfixed; only the width fills the offer, and the height stays the
// child's.
V V::maxWidth(HAlign h) const { return V(std::make_shared<FrameView>(view_, -1, -1, true, false, h, VAlign::center)); }
V V::maxSize(HAlign h, VAlign v) const { return V(std::make_shared<FrameView>(view_, -1, -1, true, true, h, v)); }
V V::onTap(const std::string& id, std::function<void()> action, bool enabled) const {
    return V(std::make_shared<TapView>(view_, id, std::move(action), enabled));
}
V V::opacity(float alpha) const { return V(std::make_shared<OpacityView>(view_, alpha)); }
V V::scaleEffect(float scale) const { return V(std::make_shared<ScaleView>(view_, scale)); }
V V::shadow(Color color, float radius, float dx, float dy, Shape shape) const {
    return V(std::make_shared<ShadowView>(view_, color, radius, dx, dy, shape));
}
V V::onPlaced(std::function<void(const Rect&)> placed) const {
    return V(std::make_shared<PlacedView>(view_, std::move(placed)));
}

V text(const std::string& s, FontSpec f, Color c, TextOptions options) {
    return V(std::make_shared<TextView>(s, f, c, options));
}
// An icon is an ordinary text holding a symbol, so it aligns by baseline, shrinks in fitWidth()
// and is cut like any other text.
V icon(const std::string& symbolName, FontSpec f, Color c) { return text(symbolGlyph(symbolName), f, c); }
V label(const std::string& title, const std::string& symbolName, FontSpec f, Color c, float spacing) {
    return hstack({icon(symbolName, f, c), text(title, f, c)}, spacing);
}
V hstack(std::vector<V> children, float spacing, VAlign align) {
    return V(std::make_shared<StackView>(std::move(children), spacing, true, HAlign::center, align));
}
V vstack(std::vector<V> children, float spacing, HAlign align) {
    return V(std::make_shared<StackView>(std::move(children), spacing, false, align, VAlign::center));
}
V zstack(std::vector<V> children, HAlign h, VAlign v) { return V(std::make_shared<ZStackView>(std::move(children), h, v)); }
V spacer(float minLength) { return V(std::make_shared<SpacerView>(minLength)); }
V circle(float diameter, Color c) { return V(std::make_shared<CircleView>(diameter, c)); }
V hdivider(Color c) { return V(std::make_shared<DividerView>(c, true)); }
V vdivider(Color c) { return V(std::make_shared<DividerView>(c, false)); }
V empty() { return V(std::make_shared<EmptyView>()); }
V slider(const std::string& id, float* value, float lo, float hi, Color tint, std::function<void(float)> onChange) {
    return V(std::make_shared<SliderView>(id, value, lo, hi, tint, std::move(onChange)));
}
V region(std::function<void(const Rect&)> placed) { return V(std::make_shared<RegionView>(std::move(placed))); }
V imageFill(void* texture, float texW, float texH) { return V(std::make_shared<ImageFillView>(texture, texW, texH)); }
V fitWidth(V child, float minScale) { return V(std::make_shared<FitWidthView>(child.ptr(), minScale)); }
V scroll(const std::string& id, V child) { return V(std::make_shared<ScrollView>(id, child.ptr())); }

// Stays in force until it is called again; views read it while being placed, so it must be set
// before layout().
void setInputEnabled(bool enabled) { gInputEnabled = enabled; }

// The sink is not owned and must outlive its use; passing null stops the reports.
void reportLayoutIssues(std::vector<std::string>* sink) { gIssues = sink; }

void dimWindow(float opacity) {
    // A window of its own over the layout and its scroll views, under any popup opened later.
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    // With inputs off, clicks reach the layout below: this only darkens, and
    // setInputEnabled(false) is what stops the controls there.
    ImGui::Begin("##veil", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoNav |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                     ImGuiWindowFlags_NoMove);
    // Packed directly instead of through col(), so the layout's current opacity does not change
    // the veil.
    ImGui::GetWindowDrawList()->AddRectFilled(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y),
                                              Color::black(opacity).packed());
    ImGui::End();
}

// The root gets exactly r, whatever size it asks for; align or limit it with a frame if it should
// not fill the area.
void layout(const V& root, const Rect& r) {
    root.ptr()->measure({r.w, r.h});
    root.ptr()->place(r);
}

// Measures at the font's full size, ignoring any fit-to-width scale, and does not note the
// characters for the atlas.
Size textSize(const std::string& s, FontSpec f) {
    ImFont* font = UiFonts::shared().get(f);
    ImVec2 v = font->CalcTextSizeA(font->FontSize, kInfinity, 0.0f, s.c_str());
    return {v.x, v.y};
}

// An infinite proposal returns the ideal size, which is useful for sizing something before it is
// laid out.
Size measure(const V& view, Size proposal) { return view.ptr()->measure(proposal); }

// Most results fit the local buffer; a longer one is formatted a second time into a string of the
// exact size.
std::string format(const char* fmt, ...) {
    char buf[512];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    if (n < 0) return {};
    // vsnprintf returns the length without the terminator, so 511 characters still fit and 512
    // need the second pass.
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    // The first call used up the argument list, so it must be started again before it is read a
    // second time.
    va_start(args, fmt);
    std::vsnprintf(out.data(), out.size(), fmt, args);
    va_end(args);
    // Drops the extra place that was reserved for the terminator.
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace ui
