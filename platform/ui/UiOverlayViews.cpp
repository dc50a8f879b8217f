/*
 * Draws overlay pieces into the current ImGui window's draw list and queues callbacks that run
 * while the frame is being rendered. The views take any finite size they are offered and do their
 * drawing when placed. The gradient ones first draw in white, then recolour the vertices they have
 * just added according to height. Queued callbacks live in a global list that owns them until the
 * renderer reaches the draw command carrying their address, or a later registration drops them as
 * stale. The spring shares none of this state and advances only when stepped.
 */
#include "platform/ui/UiOverlayViews.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/ui/UiFonts.h"
#include "platform/ui/UiSymbols.h"

namespace ui {
namespace {

class ClippedImageView : public View {
public:
    ClippedImageView(void* texture, float w, float h, Shape clip, Color tint)
        : texture_(texture), w_(w), h_(h), clip_(clip), tint_(tint) {}
    // An infinite proposal falls back to the texture's own size, separately for each axis.
    Size measure(Size p) override { return {std::isfinite(p.w) ? p.w : w_, std::isfinite(p.h) ? p.h : h_}; }
    bool flexibleWidth() const override { return true; }
    bool flexibleHeight() const override { return true; }
    void place(const Rect& r) override {
        // The texture sizes are divisors below, so zero or negative ones must stop here.
        if (!texture_ || w_ <= 0 || h_ <= 0 || r.w <= 0 || r.h <= 0) return;
        Rect box = r;
        float radius = 0;
        switch (clip_.kind) {
            case Shape::Kind::rect: break;
            case Shape::Kind::rounded: radius = clip_.radius; break;
            case Shape::Kind::capsule: radius = std::min(r.w, r.h) * 0.5f; break;
            case Shape::Kind::circle: {
                const float d = std::min(r.w, r.h);
                box = {r.x + (r.w - d) * 0.5f, r.y + (r.h - d) * 0.5f, d, d};
                radius = d * 0.5f;
                break;
            }
        }
        // Keeps a large corner radius within half the shorter side, where a rounded box becomes a
        // capsule.
        radius = std::min(radius, std::min(box.w, box.h) * 0.5f);
        // Cover the box, cropping the overhang evenly.
        const float scale = std::max(box.w / w_, box.h / h_);
        // u and v are the fractions of the texture that stay visible. A 200x100 texture in a
        // 100x100 box gives scale 1, u = 0.5 and v = 1, so the texture is sampled from 0.25 to
        // 0.75 across and over its full height.
        const float u = std::min(1.0f, box.w / (w_ * scale)), v = std::min(1.0f, box.h / (h_ * scale));
        const ImVec2 uv0((1 - u) * 0.5f, (1 - v) * 0.5f), uv1((1 + u) * 0.5f, (1 + v) * 0.5f);
        ImGui::GetWindowDrawList()->AddImageRounded(texture_, ImVec2(box.x, box.y), ImVec2(box.x + box.w, box.y + box.h),
                                                    uv0, uv1, tint_.packed(), radius);
    }

private:
    void* texture_;
    float w_, h_;
    Shape clip_;
    Color tint_;
};

class SymbolFitView : public View {
public:
    SymbolFitView(std::string glyph, Fill fill) : glyph_(std::move(glyph)), fill_(fill) {}
    Size measure(Size p) override { return {std::isfinite(p.w) ? p.w : 40, std::isfinite(p.h) ? p.h : 40}; }
    bool flexibleWidth() const override { return true; }
    bool flexibleHeight() const override { return true; }
    void place(const Rect& r) override {
        if (glyph_.empty() || r.w <= 0 || r.h <= 0) return;
        ImFont* font = UiFonts::shared().get(ui::font(40, Weight::bold));
        const ImVec2 natural = font->CalcTextSizeA(font->FontSize, kInfinity, 0.0f, glyph_.c_str());
        if (natural.x <= 0 || natural.y <= 0) return;
        // The tighter axis decides the size: a glyph naturally 40x50 in an 80x80 area grows by
        // min(2, 1.6) = 1.6.
        const float size = font->FontSize * std::min(r.w / natural.x, r.h / natural.y);
        const ImVec2 shown = font->CalcTextSizeA(size, kInfinity, 0.0f, glyph_.c_str());
        const ImVec2 at(r.x + (r.w - shown.x) * 0.5f, r.y + (r.h - shown.y) * 0.5f);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // Vertices from this index on belong to the glyph; the loop must not recolour what the
        // window drew earlier.
        const int start = dl->VtxBuffer.Size;
        dl->AddText(font, size, at, IM_COL32_WHITE, glyph_.c_str());
        // Only the two colours of the fill are read, so a solid fill, where both are equal, gives
        // one even colour.
        const ImVec4 a(fill_.a.r, fill_.a.g, fill_.a.b, fill_.a.a), b(fill_.b.r, fill_.b.g, fill_.b.b, fill_.b.a);
        for (int i = start; i < dl->VtxBuffer.Size; ++i) {
            ImDrawVert& vtx = dl->VtxBuffer[i];
            const float t = std::clamp((vtx.pos.y - at.y) / std::max(shown.y, 1.0f), 0.0f, 1.0f);
            const float alpha = float((vtx.col >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
            vtx.col = ImGui::ColorConvertFloat4ToU32(
                ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, (a.w + (b.w - a.w) * t) * alpha));
        }
    }

private:
    std::string glyph_;
    Fill fill_;
};

class VerticalGradientView : public View {
public:
    VerticalGradientView(Color top, Color bottom, Shape shape) : top_(top), bottom_(bottom), shape_(shape) {}
    // The ideal size is zero, so under an infinite proposal the gradient claims no room of its
    // own.
    Size measure(Size p) override { return {std::isfinite(p.w) ? p.w : 0, std::isfinite(p.h) ? p.h : 0}; }
    bool flexibleWidth() const override { return true; }
    bool flexibleHeight() const override { return true; }
    void place(const Rect& r) override {
        if (r.w <= 0 || r.h <= 0) return;
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const int start = dl->VtxBuffer.Size;
        const ImVec2 c(r.x + r.w * 0.5f, r.y + r.h * 0.5f);
        switch (shape_.kind) {
            case Shape::Kind::circle: dl->AddCircleFilled(c, std::min(r.w, r.h) * 0.5f, IM_COL32_WHITE, 48); break;
            case Shape::Kind::capsule:
                dl->AddRectFilled(ImVec2(r.x, r.y), ImVec2(r.x + r.w, r.y + r.h), IM_COL32_WHITE, std::min(r.w, r.h) * 0.5f);
                break;
            case Shape::Kind::rounded:
                dl->AddRectFilled(ImVec2(r.x, r.y), ImVec2(r.x + r.w, r.y + r.h), IM_COL32_WHITE,
                                  std::min(shape_.radius, std::min(r.w, r.h) * 0.5f));
                break;
            case Shape::Kind::rect: dl->AddRectFilled(ImVec2(r.x, r.y), ImVec2(r.x + r.w, r.y + r.h), IM_COL32_WHITE); break;
        }
        for (int i = start; i < dl->VtxBuffer.Size; ++i) {
            ImDrawVert& v = dl->VtxBuffer[i];
            // The gradient spans the whole rectangle, not the shape. A circle in a 100x200 area
            // covers y from 50 to 150, so it shows only t from 0.25 to 0.75. The clamp catches
            // edge vertices lying slightly outside.
            const float t = std::clamp((v.pos.y - r.y) / r.h, 0.0f, 1.0f);
            const float alpha = float((v.col >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;  // the edge's anti-aliasing
            v.col = ImGui::ColorConvertFloat4ToU32(ImVec4(top_.r + (bottom_.r - top_.r) * t, top_.g + (bottom_.g - top_.g) * t,
                                                          top_.b + (bottom_.b - top_.b) * t,
                                                          (top_.a + (bottom_.a - top_.a) * t) * alpha));
        }
    }

private:
    Color top_, bottom_;
    Shape shape_;
};

struct PendingHook {
    int frame;
    std::function<void()> done;
};
// Owns the waiting hooks. Each is a separate heap object because draw commands keep its raw
// address, which must not move when the vector grows.
std::vector<std::unique_ptr<PendingHook>> gHooks;

// Called by the renderer when it reaches the command. The address is only compared with the owned
// hooks, not dereferenced, since the hook may already have been dropped.
void runHook(const ImDrawList*, const ImDrawCmd* cmd) {
    auto* hook = static_cast<PendingHook*>(cmd->UserCallbackData);
    auto it = std::find_if(gHooks.begin(), gHooks.end(), [&](const auto& h) { return h.get() == hook; });
    if (it == gHooks.end()) return;
    // Ownership leaves the list before the callback runs, so each hook fires once and the callback
    // may itself call afterFrameDrawn, which modifies the list.
    std::unique_ptr<PendingHook> owned = std::move(*it);
    gHooks.erase(it);
    // An empty function is skipped, as calling it would throw.
    if (owned->done) owned->done();
}

}  // namespace

V imageFillClipped(void* texture, float texW, float texH, Shape clip, Color tint) {
    return V(std::make_shared<ClippedImageView>(texture, texW, texH, clip, tint));
}

V verticalGradient(Color top, Color bottom, Shape shape) {
    return V(std::make_shared<VerticalGradientView>(top, bottom, shape));
}

V symbolFit(const std::string& symbolName, Fill fill) {
    return V(std::make_shared<SymbolFitView>(symbolGlyph(symbolName), fill));
}

// In frame 10 this drops hooks from frame 7 or earlier and keeps those from 8 and 9, which may
// still be waiting to be rendered.
void afterFrameDrawn(std::function<void()> done) {
    const int frame = ImGui::GetFrameCount();
    // Hooks of frames that were never drawn are dropped.
    gHooks.erase(std::remove_if(gHooks.begin(), gHooks.end(), [&](const auto& h) { return h->frame < frame - 2; }),
                 gHooks.end());
    gHooks.push_back(std::make_unique<PendingHook>(PendingHook{frame, std::move(done)}));
    // The foreground list is drawn after every window, so the callback sees the whole frame.
    ImGui::GetForegroundDrawList()->AddCallback(&runHook, gHooks.back().get());
    // Asks the renderer backend to restore its own state, which the hook may have changed, before
    // it draws any later commands.
    ImGui::GetForegroundDrawList()->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

void Spring::step(double dtSeconds) {
    if (!std::isfinite(dtSeconds) || dtSeconds <= 0) return;
    const double omega = 2 * 3.14159265358979323846 / std::max(response, 1e-3);
    const double k = omega * omega, c = 2 * dampingFraction * omega;
    // A step of 0.01 s gives ceil(2.4) = 3 substeps. Beyond one second the count stays at 240 and
    // the time is cut to 1 s, so a long stall moves the spring by one second at most.
    const int steps = std::clamp(int(std::ceil(dtSeconds * 240)), 1, 240);
    const double h = std::min(dtSeconds, 1.0) / steps;
    for (int i = 0; i < steps; ++i) {
        // Velocity is updated first and the new velocity then moves the value; this order keeps
        // the oscillation from gaining energy as it would if both used the old state.
        velocity += (-k * (value - target) - c * velocity) * h;
        value += velocity * h;
    }
}

// Both tests are needed: an underdamped spring crosses its target at speed before it comes to
// rest. The value is not snapped to the target here.
bool Spring::settled() const { return std::abs(value - target) < 1e-3 && std::abs(velocity) < 1e-2; }

}  // namespace ui
