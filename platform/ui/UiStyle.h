#pragma once
// Colours and font choices of the immediate-mode UI.
#include <cstdint>

namespace ui {

struct Color {
    float r = 1, g = 1, b = 1, a = 1;
    constexpr Color() = default;
    constexpr Color(float r_, float g_, float b_, float a_ = 1.0f) : r(r_), g(g_), b(b_), a(a_) {}
    constexpr Color opacity(float alpha) const { return Color(r, g, b, a * alpha); }
    uint32_t packed() const;  // ImGui's ABGR packing
    static constexpr Color white(float alpha = 1.0f) { return Color(1, 1, 1, alpha); }
    static constexpr Color black(float alpha = 1.0f) { return Color(0, 0, 0, alpha); }
    static constexpr Color clear() { return Color(0, 0, 0, 0); }
    // The desktop's standard orange, for "off" indicators.
    static constexpr Color orange() { return Color(1.0f, 0.584f, 0.0f, 1.0f); }
};

enum class Weight { regular, medium, semibold, bold, heavy };
// The face's design: the standard sans, a rounded sans, or a monospaced one.
enum class Design { standard, rounded, monospaced };

struct FontSpec {
    float size = 11;
    Weight weight = Weight::regular;
    bool monoDigits = false;  // digits of equal width
    Design design = Design::standard;
};

constexpr FontSpec font(float size, Weight weight = Weight::regular, bool monoDigits = false) {
    return FontSpec{size, weight, monoDigits};
}
constexpr FontSpec font(float size, Weight weight, Design design) { return FontSpec{size, weight, false, design}; }

}  // namespace ui
