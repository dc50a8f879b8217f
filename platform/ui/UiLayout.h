#pragma once
// A small layout helper over Dear ImGui so panels read like their design: horizontal, vertical and
// layered stacks with spacing, padding, flexible spacers and fixed or unbounded frames, filled and
// stroked shapes, texts, plain buttons, sliders and scroll views. A tree of views is built every frame,
// measured, then placed: placing draws into the current ImGui window and handles clicks.
// Main thread only, between ImGui::NewFrame() and ImGui::Render().
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UiStyle.h"

namespace ui {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

struct Size {
    float w = 0, h = 0;
};

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
    bool contains(float px, float py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

enum class HAlign { leading, center, trailing };
// firstBaseline lines up the first text baselines of a horizontal stack's children.
enum class VAlign { top, center, bottom, firstBaseline };

struct Shape {
    enum class Kind { rect, rounded, capsule, circle } kind = Kind::rect;
    float radius = 0;
    static Shape rectangle() { return {Kind::rect, 0}; }
    static Shape rounded(float r) { return {Kind::rounded, r}; }
    static Shape capsule() { return {Kind::capsule, 0}; }
    static Shape circle() { return {Kind::circle, 0}; }
};

// A solid colour or a linear gradient from `a` to `b` (leading to trailing, or top-leading to
// bottom-trailing when diagonal).
struct Fill {
    Color a = Color::clear(), b = Color::clear();
    bool gradient = false, diagonal = false;
    static Fill solid(Color c) { return {c, c, false, false}; }
    static Fill linear(Color from, Color to, bool diagonal = false) { return {from, to, true, diagonal}; }
};

class View {
public:
    virtual ~View() = default;
    // Size this view takes for a proposal; a proposal of kInfinity asks for the ideal size.
    virtual Size measure(Size proposal) = 0;
    // Draws the view into r and handles its interaction.
    virtual void place(const Rect& r) = 0;
    virtual bool flexibleWidth() const { return false; }
    virtual bool flexibleHeight() const { return false; }
    virtual bool isSpacer() const { return false; }
    virtual float spacerMinLength() const { return 0; }
    // Distance from the view's top to its first text baseline, after measuring; negative when it
    // has no text.
    virtual float firstBaseline() const { return -1; }
};
using ViewPtr = std::shared_ptr<View>;

// Fluent handle for building a tree: text("x").padding(4).background(...).onTap(...).
class V {
public:
    V(ViewPtr view) : view_(std::move(view)) {}  // NOLINT: implicit on purpose
    V padding(float all) const { return padding(all, all, all, all); }
    V padding(float horizontal, float vertical) const { return padding(horizontal, vertical, horizontal, vertical); }
    V padding(float left, float top, float right, float bottom) const;
    V background(Fill fill, Shape shape = Shape::rectangle()) const;
    V background(Color color, Shape shape = Shape::rectangle()) const { return background(Fill::solid(color), shape); }
    V stroke(Color color, float width, Shape shape) const;
    // Fixed width or height (negative = unset), and/or unbounded maximum width or height.
    V frame(float width, float height = -1, HAlign h = HAlign::center, VAlign v = VAlign::center) const;
    V maxWidth(HAlign h = HAlign::center) const;
    V maxSize(HAlign h = HAlign::center, VAlign v = VAlign::center) const;
    // A plain button: the view is its whole look and hit area, drawn dimmed while held down, with
    // a hand pointer over it. Disabled buttons are dimmed and inert.
    V onTap(const std::string& id, std::function<void()> action, bool enabled = true) const;
    V opacity(float alpha) const;
    // Draws the view scaled by `scale` about the centre of its rectangle; its layout and hit area
    // keep the unscaled rectangle.
    V scaleEffect(float scale) const;
    // A soft shadow in the view's `shape` under it, blurred over `radius` points and moved by
    // (dx, dy), y downward.
    V shadow(Color color, float radius, float dx, float dy, Shape shape) const;
    // Hands the rectangle the view is placed in to `placed` (for hit areas and tests).
    V onPlaced(std::function<void(const Rect&)> placed) const;
    const ViewPtr& ptr() const { return view_; }
    operator ViewPtr() const { return view_; }  // NOLINT

private:
    ViewPtr view_;
};

struct TextOptions {
    // Wraps at word boundaries to the proposed width and takes the height of all its lines;
    // otherwise one line, truncated with "...".
    bool wrap = false;
    float extraLineSpacing = 0;
};

V text(const std::string& s, FontSpec f = font(11), Color c = Color::white(), TextOptions options = {});
// A symbol glyph by its symbol name ("bolt.fill").
V icon(const std::string& symbolName, FontSpec f = font(11), Color c = Color::white());
// Icon followed by its text, as a button label.
V label(const std::string& title, const std::string& symbolName, FontSpec f, Color c = Color::white(),
        float spacing = 6);
V hstack(std::vector<V> children, float spacing = 8, VAlign align = VAlign::center);
V vstack(std::vector<V> children, float spacing = 8, HAlign align = HAlign::center);
V zstack(std::vector<V> children, HAlign h = HAlign::center, VAlign v = VAlign::center);
V spacer(float minLength = 0);
V circle(float diameter, Color c);
V hdivider(Color c);  // a one-pixel horizontal line across the available width
V vdivider(Color c);  // a one-pixel vertical line across the available height
V empty();
// A continuous slider (no step). onChange runs after every edit with the new value.
V slider(const std::string& id, float* value, float lo, float hi, Color tint, std::function<void(float)> onChange);
// A picture (an ImGui texture of texW x texH pixels) filling the available area with its aspect
// ratio kept, cropped to the area.
V imageFill(void* texture, float texW, float texH);
// A flexible area whose final rectangle is handed to `placed` (the 3D view draws there).
V region(std::function<void(const Rect&)> placed);
// Shrinks the texts of `child` (to at least minScale of their size) so that it fits the offered width.
V fitWidth(V child, float minScale = 0.6f);
// A vertical scroll view of the child, with a scroll bar.
V scroll(const std::string& id, V child);

// Darkens the whole window over everything laid out, below any popup opened later (a modal panel
// is open).
void dimWindow(float opacity = 0.55f);

// While `sink` is set, layouts add to it every text they cut short ("cut: ...") and every text
// drawn outside the shape it is placed on ("outside its shape: ..."). For tests; null stops it.
void reportLayoutIssues(std::vector<std::string>* sink);

// While false, buttons and sliders draw but do not react (a modal panel is open).
void setInputEnabled(bool enabled);

// Lays `root` out in r and draws it.
void layout(const V& root, const Rect& r);

// The size `view` takes for a proposal (for tests).
Size measure(const V& view, Size proposal);

// Text measuring used by the views (also for tests).
Size textSize(const std::string& s, FontSpec f);

// printf-style formatting in the C locale.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ui
